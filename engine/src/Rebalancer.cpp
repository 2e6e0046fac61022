#include "engine/Rebalancer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void Rebalancer::Parameters::setBalance(int index, float weight) {
    if (index >= 0 && index < kTracks)
        balances[static_cast<size_t>(index)].store(weight, std::memory_order_relaxed);
}

float Rebalancer::Parameters::getBalance(int index) const {
    if (index < 0 || index >= kTracks)
        return 0.0f;
    return balances[static_cast<size_t>(index)].load(std::memory_order_relaxed);
}

Rebalancer::Rebalancer() : params(std::make_unique<Parameters>()) {}
Rebalancer::~Rebalancer() = default;

void Rebalancer::prepare(const juce::dsp::ProcessSpec& setup) {
    const int numChannels = static_cast<int>(setup.numChannels);
    params->numChannels = numChannels;
    const auto channels = static_cast<uint8_t>(std::clamp(numChannels * kTracks, 0, 255));
    const auto blockLength = static_cast<uint32_t>(std::max<juce::uint32>(setup.maximumBlockSize, 1));

    ready = false;
    std::error_code error;
    filter.Init(channels, error);
    if (!error) {
        filter.callback = [this](const orvo::Spectra& spectra, uint32_t bins) { spectralStep(spectra, bins); };
        workBlock = std::make_unique<orvo::AudioBuffer>(blockLength, channels);
        filter.set_block_size(blockLength);
        // With blocks longer than the hop the filter starts with too little silence before the
        // first sample, which would then come out faded by the synthesis window: top it up.
        const uint32_t needed = filter.window_size() - filter.hop_size();
        leadIn = filter.history_size() < needed ? needed - filter.history_size() : 0;
        inputRing = std::make_unique<MultichannelRingBuffer>(2 * blockLength + leadIn, channels);
        outputRing = std::make_unique<MultichannelRingBuffer>(2 * blockLength, channels);
        maskAverages = {};
        frameCounter = 0;
        ready = channels > 0;
    }
    resetRequested.store(false);
    applyReset();
    publishAverages();
}

void Rebalancer::reset() {
    resetRequested.store(true, std::memory_order_release);
}

void Rebalancer::applyReset() {
    if (!workBlock)
        return;
    inputRing->Clear();
    outputRing->Clear();
    for (uint8_t ch = 0; ch < inputRing->channel_count(); ++ch)
        inputRing->Write(ch, nullptr, leadIn);
    pendingLatency = latency();
}

bool Rebalancer::process(juce::AudioBuffer<float>& trackBuffer, int n) {
    if (!ready || n < 0)
        return false;
    if (resetRequested.exchange(false, std::memory_order_acquire))
        applyReset();

    const uint32_t length = workBlock->frame_count();
    const auto count = static_cast<uint32_t>(n);
    if (count > length)
        return false;
    const int numChannels = params->numChannels;
    const int numTracks = std::min(params->numTracks.load(std::memory_order_relaxed), kTracks);
    const int bufferChannels = std::min(numChannels * numTracks, trackBuffer.getNumChannels());

    for (int ch = 0; ch < bufferChannels; ++ch)
        inputRing->Write(static_cast<uint8_t>(ch), trackBuffer.getReadPointer(ch), count);

    while (inputRing->Read(*workBlock, length)) {
        filter.ProcessBlock(workBlock.get());
        if (pendingLatency >= length) {
            pendingLatency -= length;
            continue;
        }
        const uint32_t skip = pendingLatency;
        pendingLatency = 0;
        for (uint8_t ch = 0; ch < workBlock->channel_count(); ++ch)
            outputRing->Write(ch, workBlock->data(ch) + skip, length - skip);
    }

    if (!outputRing->Read(*workBlock, count))
        return false;
    for (int ch = 0; ch < bufferChannels; ++ch)
        std::memcpy(trackBuffer.getWritePointer(ch), workBlock->data(static_cast<uint8_t>(ch)), count * sizeof(float));
    return true;
}

void Rebalancer::spectralStep(const orvo::Spectra& spectra, uint32_t binCount) {
    const int numChannels = params->numChannels;
    if (numChannels <= 0 || spectra.size() < static_cast<size_t>(numChannels * kTracks))
        return;

    const uint64_t takes = takesRequested.load(std::memory_order_acquire);
    if (takes != takesApplied) {
        takesApplied = takes;
        maskAverages = {};
        frameCounter = 0;
    }

    // A weight of 0, or one never set, counts as 1. The controls give 0.1 to 10; anything far
    // outside (a hand-edited project file, say) is held to a range where g * |S| cannot overflow
    // and turn the shares into inf / inf.
    float g[kTracks];
    for (int m = 0; m < kTracks; ++m) {
        const float w = params->getBalance(m);
        g[m] = (w == 0.0f || !std::isfinite(w)) ? 1.0f : std::clamp(w, 1.0e-6f, 1.0e6f);
    }
    constexpr float kSmallestNormal = 1.17549435e-38f; // 2^-126
    const float invBins = binCount > 0 ? 1.0f / static_cast<float>(binCount) : 0.0f;

    for (int c = 0; c < numChannels; ++c) {
        auto* s0 = reinterpret_cast<float*>(spectra[static_cast<size_t>(c)]);
        auto* s1 = reinterpret_cast<float*>(spectra[static_cast<size_t>(numChannels + c)]);
        auto* s2 = reinterpret_cast<float*>(spectra[static_cast<size_t>(2 * numChannels + c)]);
        float sum0 = 0.0f, sum1 = 0.0f, sum2 = 0.0f;
        // Track m gets mix * g_m|S_m| / sum_j g_j|S_j|. Dividing every magnitude by |mix| first
        // would cancel out in that ratio; leaving it out saves a square root per bin and means a
        // bin where the mix is exactly zero needs no special case: its shares are finite (0 when
        // all tracks are silent, thanks to the smallest-normal guard) and they multiply zero.
#pragma omp simd reduction(+ : sum0, sum1, sum2)
        for (size_t k = 0; k < binCount; ++k) {
            const float r0 = s0[2 * k], i0 = s0[2 * k + 1];
            const float r1 = s1[2 * k], i1 = s1[2 * k + 1];
            const float r2 = s2[2 * k], i2 = s2[2 * k + 1];
            const float mr = r0 + r1 + r2;
            const float mi = i0 + i1 + i2;
            const float w0 = g[0] * std::sqrt(r0 * r0 + i0 * i0);
            const float w1 = g[1] * std::sqrt(r1 * r1 + i1 * i1);
            const float w2 = g[2] * std::sqrt(r2 * r2 + i2 * i2);
            const float norm = 1.0f / (w0 + w1 + w2 + kSmallestNormal);
            const float m0 = w0 * norm, m1 = w1 * norm, m2 = w2 * norm;
            s0[2 * k] = m0 * mr;
            s0[2 * k + 1] = m0 * mi;
            s1[2 * k] = m1 * mr;
            s1[2 * k + 1] = m1 * mi;
            s2[2 * k] = m2 * mr;
            s2[2 * k + 1] = m2 * mi;
            sum0 += m0;
            sum1 += m1;
            sum2 += m2;
        }
        const float means[kTracks] = {sum0 * invBins, sum1 * invBins, sum2 * invBins};
        const float counter = static_cast<float>(frameCounter);
        const float r = counter / (counter + 1.0f);
        for (int m = 0; m < kTracks; ++m)
            maskAverages[static_cast<size_t>(m)] = means[m] * (1.0f - r) + r * maskAverages[static_cast<size_t>(m)];
    }
    ++frameCounter;
    publishAverages();
}

void Rebalancer::publishAverages() {
    const uint64_t seq = averagesSequence.load(std::memory_order_relaxed);
    averagesSequence.store(seq + 1, std::memory_order_relaxed);
    // Release on each value orders the odd sequence number before it: a reader that sees a
    // new value also sees that a write was under way.
    for (int m = 0; m < kTracks; ++m)
        publishedAverages[static_cast<size_t>(m)].store(maskAverages[static_cast<size_t>(m)],
                                                        std::memory_order_release);
    publishedFrameCounter.store(frameCounter, std::memory_order_release);
    publishedTakes.store(takesApplied, std::memory_order_release);
    averagesSequence.store(seq + 2, std::memory_order_release);
}

Rebalancer::MaskAverages Rebalancer::peekMaskAverages() const {
    MaskAverages result;
    for (;;) {
        const uint64_t before = averagesSequence.load(std::memory_order_acquire);
        if (before & 1u)
            continue;
        for (int m = 0; m < kTracks; ++m)
            result.values[static_cast<size_t>(m)] =
                publishedAverages[static_cast<size_t>(m)].load(std::memory_order_acquire);
        result.frameCounter = publishedFrameCounter.load(std::memory_order_acquire);
        const uint64_t takes = publishedTakes.load(std::memory_order_acquire);
        if (averagesSequence.load(std::memory_order_relaxed) != before)
            continue;
        if (takes != takesRequested.load(std::memory_order_relaxed))
            return {};
        return result;
    }
}

Rebalancer::MaskAverages Rebalancer::takeMaskAverages() {
    const MaskAverages result = peekMaskAverages();
    takesRequested.fetch_add(1, std::memory_order_release);
    return result;
}
