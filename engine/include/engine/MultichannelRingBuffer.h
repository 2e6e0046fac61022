#pragma once

#include <orvo/Buffer.h>
#include <orvo/RingBuffer.h>

#include <cstdint>
#include <vector>

// The engine's re-blocking ring: fed channel by channel from plain sample arrays (a host buffer's
// channels or part of an orvo::AudioBuffer), read out into an orvo::AudioBuffer.
class MultichannelRingBuffer {
public:
    MultichannelRingBuffer(uint32_t capacity, uint8_t channelCount);

    // A null source writes count zeros.
    void Write(uint8_t channel, const float* source, uint32_t count);
    // Takes count samples from every channel, or returns false when a channel holds fewer.
    bool Read(orvo::AudioBuffer& destination, uint32_t count);
    // Forgets everything queued, without touching the storage.
    void Clear();

    uint8_t channel_count() const { return static_cast<uint8_t>(channels_.size()); }
    uint32_t capacity() const { return channels_.empty() ? 0u : channels_[0].capacity(); }
    uint32_t available(uint8_t channel = 0) const { return channels_[channel].available; }

private:
    std::vector<orvo::RingChannel> channels_;
};
