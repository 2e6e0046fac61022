/*
 * Keeps one ring per channel behind a common interface: Write appends to a single channel, Read
 * takes the same count from all of them.
 */
#include "engine/MultichannelRingBuffer.h"

MultichannelRingBuffer::MultichannelRingBuffer(uint32_t capacity, uint8_t channelCount) {
    channels_.reserve(channelCount);
    for (uint8_t c = 0; c < channelCount; ++c)
        channels_.emplace_back(capacity);
}

void MultichannelRingBuffer::Write(uint8_t channel, const float* source, uint32_t count) {
    if (channel < channels_.size())
        channels_[channel].Push(source, count);
}

// Callers keep the channels equally filled, since the test and the advance go channel by channel.
bool MultichannelRingBuffer::Read(orvo::AudioBuffer& destination, uint32_t count) {
    for (uint8_t c = 0; c < channel_count(); ++c) {
        orvo::RingChannel& ch = channels_[c];
        if (ch.available < count)
            return false;
        ch.Peek(destination.data(c), count);
        ch.Advance(count);
    }
    return true;
}

void MultichannelRingBuffer::Clear() {
    for (orvo::RingChannel& ch : channels_)
        ch.Clear();
}
