#pragma once

#include "orvo/Buffer.h"

#include <cstdint>
#include <vector>

namespace orvo {

// Position bookkeeping shared by the ring buffers: one record per channel.
// Writes never check for overflow; owners size their rings so that it cannot happen.
struct RingChannel {
    uint32_t writePos = 0;
    uint32_t readPos = 0;
    uint32_t available = 0;
    Channel<float> storage;

    explicit RingChannel(uint32_t capacity) : storage(capacity) {}

    uint32_t capacity() const { return static_cast<uint32_t>(storage.size()); }

    // Appends n samples (null source = zeros), wrapping at most once per call for n <= capacity.
    void Push(const float* source, uint32_t n);
    // Copies n samples starting at readPos into dest without consuming them.
    void Peek(float* dest, uint32_t n) const;
    // Consumes n samples.
    void Advance(uint32_t n);
    void Clear();
};

// Re-blocks multichannel audio: blocks of one size in, blocks of another size out.
class MultichannelRingBuffer {
public:
    MultichannelRingBuffer(uint32_t capacity, uint8_t channelCount);

    // Appends count samples of every source channel to the same channel of the ring.
    void Write(const Buffer<float>& source, uint32_t count);
    // Takes count samples from every channel, or returns false when a channel holds fewer.
    bool Read(AudioBuffer& destination, uint32_t count);

    uint8_t channel_count() const { return static_cast<uint8_t>(channels_.size()); }
    uint32_t available(uint8_t channel = 0) const { return channels_[channel].available; }

private:
    std::vector<RingChannel> channels_;
};

// Hands out overlapping frames: each read copies frameSize samples and advances by step.
class MultichannelOverlapRingBuffer {
public:
    MultichannelOverlapRingBuffer(uint32_t frameSize, uint32_t step, uint8_t channelCount);

    void InitWithZeros(uint32_t count);
    void Write(const AudioBuffer& source, uint32_t count);
    // Copies one frame per channel into destination (channels of at least frameSize samples).
    bool Read(Buffer<float>& destination);

    uint32_t frame_size() const { return frameSize_; }
    uint32_t step() const { return step_; }
    uint32_t available(uint8_t channel = 0) const { return channels_[channel].available; }

private:
    uint32_t frameSize_;
    uint32_t step_;
    std::vector<RingChannel> channels_;
};

} // namespace orvo
