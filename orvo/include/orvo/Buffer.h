#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace orvo {

// Transforms run fastest on SIMD-aligned memory, and FFTW plans made for aligned arrays may only
// be executed on arrays with the same alignment, so every sample array of the library is aligned.
inline constexpr std::size_t kAlignment = 64;

template <class T> struct AlignedAllocator {
    using value_type = T;

    AlignedAllocator() noexcept = default;
    template <class U> AlignedAllocator(const AlignedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{kAlignment})); }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t{kAlignment}); }

    template <class U> bool operator==(const AlignedAllocator<U>&) const noexcept { return true; }
};

// One dense channel: a zero-initialised, aligned heap array that knows its length.
template <class T> using Channel = std::vector<T, AlignedAllocator<T>>;

// A list of individually allocated channels of equal length.
template <class T> class Buffer {
public:
    Buffer() = default;
    Buffer(uint32_t length, uint8_t channelCount) { Resize(length, channelCount); }

    // Empties the list, then appends channelCount zero-filled arrays of the given length.
    void Resize(uint32_t length, uint8_t channelCount) {
        channels_.clear();
        channels_.reserve(channelCount);
        for (uint8_t c = 0; c < channelCount; ++c)
            channels_.emplace_back(length);
    }

    uint8_t channel_count() const { return static_cast<uint8_t>(channels_.size()); }
    uint32_t frame_count() const { return channels_.empty() ? 0u : static_cast<uint32_t>(channels_[0].size()); }

    Channel<T>& channel(uint8_t c) { return channels_[c]; }
    const Channel<T>& channel(uint8_t c) const { return channels_[c]; }
    T* data(uint8_t c) { return channels_[c].data(); }
    const T* data(uint8_t c) const { return channels_[c].data(); }

private:
    std::vector<Channel<T>> channels_;
};

// A plain multichannel block of samples, the unit the filter processes.
class AudioBuffer {
public:
    AudioBuffer(uint32_t frameCount, uint8_t channelCount) : buffer_(frameCount, channelCount) {}

    uint8_t channel_count() const { return buffer_.channel_count(); }
    uint32_t frame_count() const { return buffer_.frame_count(); }
    float* data(uint8_t c) { return buffer_.data(c); }
    const float* data(uint8_t c) const { return buffer_.data(c); }

private:
    Buffer<float> buffer_;
};

} // namespace orvo
