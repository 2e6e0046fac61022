/*
 * Keeps audio in one circular buffer per channel and reads it in two ways: the plain ring consumes
 * what it returns, while the overlap ring returns a whole frame and moves on only by its step.
 * Both rest on RingChannel, whose separate Peek and Advance make overlapping reads possible.
 * Nothing here locks, so reads and writes must not run at the same time.
 */
#include "orvo/RingBuffer.h"

#include <algorithm>
#include <cstring>

namespace orvo {

// A null source writes zeros. There is no check for free space, so the caller must keep n within
// capacity minus available, or unread samples are overwritten.
void RingChannel::Push(const float* source, uint32_t n) {
    const uint32_t cap = capacity();
    if (cap == 0 || n == 0)
        return;
    uint32_t done = 0;
    while (done < n) {
        const uint32_t piece = std::min(n - done, cap - writePos);
        if (source != nullptr)
            std::memcpy(storage.data() + writePos, source + done, piece * sizeof(float));
        else
            std::memset(storage.data() + writePos, 0, piece * sizeof(float));
        writePos = (writePos + piece) % cap;
        done += piece;
    }
    available += n;
}

// Copies in up to two pieces when n fits the capacity: with capacity 8, readPos 6 and n 5 it takes
// 2 samples, wraps, then takes 3. The caller checks available first.
void RingChannel::Peek(float* dest, uint32_t n) const {
    const uint32_t cap = capacity();
    uint32_t pos = readPos;
    uint32_t done = 0;
    while (done < n) {
        const uint32_t piece = std::min(n - done, cap - pos);
        std::memcpy(dest + done, storage.data() + pos, piece * sizeof(float));
        pos = (pos + piece) % cap;
        done += piece;
    }
}

void RingChannel::Advance(uint32_t n) {
    const uint32_t cap = capacity();
    // The sum is taken in 64 bits so that it cannot wrap before the modulo.
    if (cap != 0)
        readPos = static_cast<uint32_t>((static_cast<uint64_t>(readPos) + n) % cap);
    available -= n;
}

void RingChannel::Clear() {
    // The samples stay in storage, but with available at 0 they are overwritten before they can be
    // read.
    writePos = readPos = available = 0;
}

MultichannelRingBuffer::MultichannelRingBuffer(uint32_t capacity, uint8_t channelCount) {
    channels_.reserve(channelCount);
    for (uint8_t c = 0; c < channelCount; ++c)
        channels_.emplace_back(capacity);
}

void MultichannelRingBuffer::Write(const Buffer<float>& source, uint32_t count) {
    const uint8_t n = std::min(channel_count(), source.channel_count());
    for (uint8_t c = 0; c < n; ++c)
        channels_[c].Push(source.data(c), count);
}

// Loops over the ring's own channels, so the destination needs at least as many.
bool MultichannelRingBuffer::Read(AudioBuffer& destination, uint32_t count) {
    for (uint8_t c = 0; c < channel_count(); ++c) {
        RingChannel& ch = channels_[c];
        if (ch.available < count)
            return false;
        ch.Peek(destination.data(c), count);
        ch.Advance(count);
    }
    return true;
}

MultichannelOverlapRingBuffer::MultichannelOverlapRingBuffer(uint32_t frameSize, uint32_t step, uint8_t channelCount)
    : frameSize_(frameSize), step_(step) {
    channels_.reserve(channelCount);
    for (uint8_t c = 0; c < channelCount; ++c)
        channels_.emplace_back(8 * frameSize);
}

void MultichannelOverlapRingBuffer::InitWithZeros(uint32_t count) {
    for (RingChannel& ch : channels_)
        ch.Push(nullptr, count);
}

void MultichannelOverlapRingBuffer::Write(const AudioBuffer& source, uint32_t count) {
    const uint8_t n = std::min(static_cast<uint8_t>(channels_.size()), source.channel_count());
    for (uint8_t c = 0; c < n; ++c)
        channels_[c].Push(source.data(c), count);
}

// With frame size 4 and step 2, six queued samples give 0 to 3, then 2 to 5; two remain and the
// next call returns false.
bool MultichannelOverlapRingBuffer::Read(Buffer<float>& destination) {
    for (uint8_t c = 0; c < static_cast<uint8_t>(channels_.size()); ++c) {
        RingChannel& ch = channels_[c];
        if (ch.available < frameSize_)
            return false;
        ch.Peek(destination.data(c), frameSize_);
        ch.Advance(step_);
    }
    return true;
}

} // namespace orvo
