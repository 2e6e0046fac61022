/*
 * Runs audio through a short-time Fourier transform: samples are cut into overlapping windowed
 * frames, a hook edits their spectra, and overlap-add turns them back into samples. ProcessBlock
 * drives this path between an input ring that hands out the frames and an output ring that bridges
 * hop and block size. The rings and the saved overlap carry state from block to block, so blocks
 * must arrive in order. Init has to succeed before the first block, because it builds the
 * transform and the work buffers.
 */
#include "orvo/Filter.h"

#include "orvo/Window.h"

#include <algorithm>
#include <cstring>

namespace orvo {

void FilterImpl::Init(uint32_t windowSize, uint32_t overlap, uint8_t channelCount, std::error_code& error) {
    error.clear();
    windowSize_ = windowSize;
    overlap_ = overlap;
    if (windowSize < 2 || overlap >= windowSize) {
        error = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    const uint32_t hop = windowSize - overlap;
    analysis_ = Window::Make(Window::Type::Hamming, windowSize);
    synthesis_ = Window::Make(Window::Type::Hamming, windowSize);
    normalisation_ = Window::MakeInverse(Window::Type::Hamming, Window::Type::Hamming, windowSize, hop);
    synthesisGain_.assign(windowSize, 0.0f);
    // Dividing by the overlap sum makes analysis window times gain add up to one across
    // overlapping frames. For size 4 and hop 2 the sum is 0.5993 at each sample, so the gains are
    // about 0.133 and 1.285. A zero sum gives gain 0 rather than a division by zero.
    for (uint32_t i = 0; i < windowSize; ++i)
        synthesisGain_[i] = normalisation_[i] != 0.0f ? synthesis_[i] / normalisation_[i] : 0.0f;

    fft_ = Fft::Create(windowSize, error);
    if (error)
        return;
    savedOverlap_.Resize(overlap, channelCount);
    synthesisFrame_.Resize(windowSize, channelCount);
    scratch_.Resize(windowSize, channelCount);
}

// Windows the frame in place, so the caller's samples change. The input ring still holds the
// unwindowed samples that the next frame shares.
void FilterImpl::Analyze(Buffer<float>& frame, Buffer<std::complex<float>>& spectrum) {
    const uint32_t n = windowSize_;
    const float* w = analysis_.data();
    for (uint8_t c = 0; c < frame.channel_count(); ++c) {
        float* x = frame.data(c);
        for (uint32_t i = 0; i < n; ++i)
            x[i] *= w[i];
        fft_->Forward(x, spectrum.data(c));
    }
}

void FilterImpl::Synthesize(const Buffer<std::complex<float>>& spectrum, Buffer<float>& output) {
    const uint32_t n = windowSize_;
    const uint32_t o = overlap_;
    const uint32_t hop = n - o;
    const float* gain = synthesisGain_.data();
    for (uint8_t c = 0; c < spectrum.channel_count(); ++c) {
        float* scratch = scratch_.data(c);
        float* frame = synthesisFrame_.data(c);
        float* saved = savedOverlap_.data(c);
        fft_->Backward(spectrum.data(c), scratch);
        std::memcpy(frame, saved, o * sizeof(float));
        std::memset(frame + o, 0, (n - o) * sizeof(float));
        for (uint32_t i = 0; i < n; ++i)
            frame[i] += scratch[i] * gain[i];
        // With window 4 and overlap 3 this keeps samples 1 to 3, partial sums that later frames
        // still add to. Sample 0 is complete and goes out.
        std::memcpy(saved, frame + hop, o * sizeof(float));
        // The output hop was sized by its owner; it is never reallocated here.
        std::memcpy(output.data(c), frame, hop * sizeof(float));
    }
}

void AbstractFilter::Init(uint8_t channelCount, std::error_code& error) {
    error.clear();
    channelCount_ = channelCount;
    if (windowSize_ < 2 || overlap_ >= windowSize_ || blockSize_ == 0) {
        error = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    InitBuffers();
    const uint32_t hop = windowSize_ - overlap_;
    auto work = std::make_shared<Impl>();
    work->inputFrame.Resize(windowSize_, channelCount);
    work->outputHop.Resize(hop, channelCount);
    work->spectrum.Resize(windowSize_ / 2 + 1, channelCount);
    work->pointers.resize(channelCount);
    // These pointers stay valid only while work->spectrum is not resized.
    for (uint8_t c = 0; c < channelCount; ++c)
        work->pointers[c] = work->spectrum.data(c);
    work_ = std::move(work);

    auto engine = std::make_shared<FilterImpl>();
    engine->Init(windowSize_, overlap_, channelCount, error);
    engine_ = std::move(engine);
    if (error)
        return;
    PrepareToPlay();
}

void AbstractFilter::InitBuffers() {
    const uint32_t hop = windowSize_ - overlap_;
    inputRing_ = std::make_shared<MultichannelOverlapRingBuffer>(windowSize_, hop, channelCount_);
    outputRing_ = std::make_shared<MultichannelRingBuffer>(8 * blockSize_, channelCount_);
    // Zeros count as input already received: 768 of them with a window of 1024 let the first frame
    // run after 256 real samples.
    if (history_size() > 0)
        inputRing_->InitWithZeros(history_size());
}

void AbstractFilter::set_block_size(uint32_t blockSize) {
    blockSize_ = blockSize;
    InitBuffers();
    PrepareToPlay();
}

uint32_t AbstractFilter::window_size() const {
    return engine_ ? engine_->window_size() : windowSize_;
}

// Without history zeros, this is the silence before the first output. With window 1024 and hop
// 256, blocks of 128 complete the window in the eighth block, which plays at once: 896. Blocks of
// 512 complete it in the second, but one hop of 256 cannot fill a block, so output starts after
// 1024.
uint32_t AbstractFilter::FrameLatency() const {
    const uint32_t hop = windowSize_ - overlap_;
    if (blockSize_ != 0 && hop % blockSize_ == 0)
        return windowSize_ - blockSize_;
    return std::max(windowSize_, blockSize_);
}

void AbstractFilter::ProcessBlock(AudioBuffer* block) {
    const uint32_t n = block->frame_count();
    const uint32_t hop = windowSize_ - overlap_;
    const uint32_t bins = windowSize_ / 2 + 1;
    inputRing_->Write(*block, n);
    // One block may complete no frame or several, so this drains the ring until less than a window
    // is left.
    while (inputRing_->Read(work_->inputFrame)) {
        engine_->Analyze(work_->inputFrame, work_->spectrum);
        ProcessTransformedBlock(work_->pointers, bins);
        engine_->Synthesize(work_->spectrum, work_->outputHop);
        outputRing_->Write(work_->outputHop, hop);
    }
    // Channel 0 speaks for the others because Write pushes the same count to each. On a shortfall
    // the block is silenced and the finished samples stay queued for the next call.
    if (outputRing_->channel_count() > 0 && outputRing_->available(0) < n) {
        for (uint8_t c = 0; c < block->channel_count(); ++c)
            std::memset(block->data(c), 0, n * sizeof(float));
        return;
    }
    outputRing_->Read(*block, n);
}

// The pointers lead into the buffer that Synthesize reads next, so edits made through them reach
// the output without a copy.
void Filter::ProcessTransformedBlock(const Spectra& spectra, uint32_t binCount) {
    if (!callback)
        throw std::bad_function_call();
    callback(spectra, binCount);
}

} // namespace orvo
