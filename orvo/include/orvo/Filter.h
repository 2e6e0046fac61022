#pragma once

#include "orvo/Buffer.h"
#include "orvo/Fft.h"
#include "orvo/RingBuffer.h"

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace orvo {

using Spectra = std::vector<std::complex<float>*>;

// The analysis/synthesis mathematics: windows, transform and per-channel overlap state.
class FilterImpl {
public:
    void Init(uint32_t windowSize, uint32_t overlap, uint8_t channelCount, std::error_code& error);

    // Windows each channel's frame in place and transforms it into the channel's spectrum.
    void Analyze(Buffer<float>& frame, Buffer<std::complex<float>>& spectrum);
    // Inverse-transforms each channel's spectrum, overlap-adds and writes one hop per channel.
    void Synthesize(const Buffer<std::complex<float>>& spectrum, Buffer<float>& output);

    uint32_t window_size() const { return static_cast<uint32_t>(analysis_.size()); }

private:
    uint32_t windowSize_ = 0;
    uint32_t overlap_ = 0;
    Channel<float> analysis_;
    Channel<float> synthesis_;
    Channel<float> normalisation_;
    // synthesis / normalisation, folded once so synthesis costs one multiply per sample.
    Channel<float> synthesisGain_;
    std::shared_ptr<Fft> fft_;
    Buffer<float> savedOverlap_;
    Buffer<float> synthesisFrame_;
    Buffer<float> scratch_;
};

// Cuts multichannel blocks into overlapping windowed frames, lets a subclass edit the spectra of
// all channels of a frame at once, and overlap-adds the result back into blocks of the input size,
// delayed by FrameLatency() samples.
class AbstractFilter {
public:
    AbstractFilter() = default;
    virtual ~AbstractFilter() = default;
    AbstractFilter(const AbstractFilter&) = delete;
    AbstractFilter& operator=(const AbstractFilter&) = delete;

    void Init(uint8_t channelCount, std::error_code& error);
    void set_block_size(uint32_t blockSize);
    uint32_t window_size() const;
    uint32_t block_size() const { return blockSize_; }
    uint32_t hop_size() const { return windowSize_ - overlap_; }
    // Samples of silence the analysis starts from after Init or set_block_size: a sample is
    // synthesised whole only once every frame that covers it has been analysed, so an input
    // needs at least window_size() - hop_size() samples before it to come out whole from its
    // first sample on.
    uint32_t history_size() const { return blockSize_ < windowSize_ ? windowSize_ - blockSize_ : 0; }
    uint8_t channel_count() const { return channelCount_; }

    // Filters a block of block_size() samples per channel in place.
    virtual void ProcessBlock(AudioBuffer* block);
    virtual uint32_t FrameLatency() const;
    virtual void PrepareToPlay() {}

protected:
    virtual void ProcessTransformedBlock(const Spectra& spectra, uint32_t binCount) = 0;

private:
    void InitBuffers();

    struct Impl {
        Buffer<float> inputFrame;
        Buffer<float> outputHop;
        Buffer<std::complex<float>> spectrum;
        Spectra pointers; // channel pointers into spectrum, built once
    };

    uint32_t windowSize_ = 2048;
    uint32_t overlap_ = 1024;
    uint32_t blockSize_ = 512;
    uint8_t channelCount_ = 0;
    std::shared_ptr<MultichannelOverlapRingBuffer> inputRing_;
    std::shared_ptr<MultichannelRingBuffer> outputRing_;
    std::shared_ptr<FilterImpl> engine_;
    std::shared_ptr<Impl> work_;
};

// A filter whose spectral step is a replaceable callable; the default one leaves spectra as they are.
class Filter : public AbstractFilter {
public:
    using Callback = std::function<void(const Spectra&, uint32_t)>;

    Callback callback = [](const Spectra&, uint32_t) {};

protected:
    // Throws std::bad_function_call when callback is empty.
    void ProcessTransformedBlock(const Spectra& spectra, uint32_t binCount) override;
};

} // namespace orvo
