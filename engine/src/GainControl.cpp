/*
 * Passes transport calls on to a wrapped source and scales the audio it delivers by volume, pan
 * and mute, followed by a fade that lasts one block. setLevels and applyGains meet without a lock:
 * new gains go into the idle one of two slots and are published by switching the index. Peaks
 * travel the other way through a second pair of slots, which takePeaks switches and empties.
 * applyGains can also be called directly on samples already read, as TrackMixer does.
 */
#include "engine/GainControl.h"

#include <algorithm>
#include <cmath>

GainControl::GainControl(juce::PositionableAudioSource* s) : source(s) {
    // Sine and cosine are equal at a quarter of pi, so one value serves both sides; it matches
    // what setLevels computes for a pan of 0.5.
    const float centre = std::cos(0.5f * 1.5707964f) * kPanLawScale;
    for (auto& slot : slots) {
        slot.leftGain.store(centre);
        slot.rightGain.store(centre);
    }
}

void GainControl::prepareToPlay(int samplesPerBlockExpected, double sampleRate) {
    // Loaded once into a local, so that the null test and the call use the same pointer even if
    // the source is swapped in between.
    if (auto* s = source.load())
        s->prepareToPlay(samplesPerBlockExpected, sampleRate);
}

void GainControl::releaseResources() {
    if (auto* s = source.load())
        s->releaseResources();
}

void GainControl::getNextAudioBlock(const juce::AudioSourceChannelInfo& info) {
    // Cleared before the pointer is looked at, so a block without a source comes out silent.
    info.clearActiveBufferRegion();
    if (auto* s = source.load()) {
        s->getNextAudioBlock(info);
        applyGains(info);
    }
}

void GainControl::setNextReadPosition(juce::int64 newPosition) {
    if (auto* s = source.load())
        s->setNextReadPosition(newPosition);
}

juce::int64 GainControl::getNextReadPosition() const {
    auto* s = source.load();
    return s != nullptr ? s->getNextReadPosition() : 0;
}

juce::int64 GainControl::getTotalLength() const {
    auto* s = source.load();
    return s != nullptr ? s->getTotalLength() : 0;
}

bool GainControl::isLooping() const {
    auto* s = source.load();
    return s != nullptr && s->isLooping();
}

void GainControl::setLooping(bool shouldLoop) {
    if (auto* s = source.load())
        s->setLooping(shouldLoop);
}

// Calls must not overlap: the idle slot is worked out from the current index, so two at once would
// fill the same one.
void GainControl::setLevels(float volume, float pan, bool muted) {
    const int next = 1 - activeSlot.load(std::memory_order_relaxed);
    GainSlot& slot = slots[static_cast<size_t>(next)];
    // NaN compares false everywhere; it lands on the lower bound.
    const float v = volume > 0.0f ? std::min(volume, 2.0f) : 0.0f;
    const float p = pan > 0.0f ? std::min(pan, 1.0f) : 0.0f;
    // Pan runs along a quarter circle from left (0) to right (1), which keeps the sum of the
    // squared gains constant. A pan of 0.25 gives theta 0.393, so left is 0.924 and right 0.383,
    // both times kPanLawScale.
    const float theta = p * 1.5707964f;
    slot.gain.store(v, std::memory_order_relaxed);
    slot.leftGain.store(std::cos(theta) * kPanLawScale, std::memory_order_relaxed);
    slot.rightGain.store(std::sin(theta) * kPanLawScale, std::memory_order_relaxed);
    slot.muteGain.store(muted ? 0.0f : 1.0f, std::memory_order_relaxed);
    // Pairs with the acquire in currentGains: a reader that sees the new index also sees the
    // values stored above.
    activeSlot.store(next, std::memory_order_release);
}

std::array<float, 4> GainControl::currentGains() const {
    const GainSlot& g = slots[static_cast<size_t>(activeSlot.load(std::memory_order_acquire))];
    return {g.gain.load(std::memory_order_relaxed), g.leftGain.load(std::memory_order_relaxed),
            g.rightGain.load(std::memory_order_relaxed), g.muteGain.load(std::memory_order_relaxed)};
}

GainControl::Peaks GainControl::takePeaks() {
    const int old = activePeakSlot.load(std::memory_order_relaxed);
    // Switched before reading, so that blocks starting afterwards gather their peaks in the other
    // slot while this one is emptied.
    activePeakSlot.store(1 - old, std::memory_order_release);
    PeakSlot& slot = peaks[static_cast<size_t>(old)];
    return {slot.left.exchange(0.0f), slot.right.exchange(0.0f)};
}

namespace {

float scaleAndPeak(float* samples, int n, float gain, float peak) {
#pragma omp simd reduction(max : peak)
    for (int i = 0; i < n; ++i) {
        samples[i] *= gain;
        // std::max keeps its first argument when the comparison fails, so a NaN sample leaves the
        // peak as it was.
        peak = std::max(peak, std::abs(samples[i]));
    }
    return peak;
}

} // namespace

void GainControl::applyGains(const juce::AudioSourceChannelInfo& info) {
    if (source.load(std::memory_order_relaxed) == nullptr || info.buffer == nullptr)
        return;
    juce::AudioBuffer<float>& buffer = *info.buffer;
    const int n = info.numSamples;
    const int s = info.startSample;
    const int channels = buffer.getNumChannels();

    const auto g = currentGains();
    // A mono buffer takes the left gain; channels beyond the second are faded below but not
    // scaled.
    const float left = g[0] * g[3] * g[1];
    const float right = g[0] * g[3] * g[2];
    PeakSlot& peakSlot = peaks[static_cast<size_t>(activePeakSlot.load(std::memory_order_acquire))];
    // Starting from the stored value lets the maximum build up over several blocks until takePeaks
    // collects it.
    float leftPeak = peakSlot.left.load(std::memory_order_relaxed);
    float rightPeak = peakSlot.right.load(std::memory_order_relaxed);

    if (n > 0 && channels > 0) {
        leftPeak = scaleAndPeak(buffer.getWritePointer(0, s), n, left, leftPeak);
        if (channels > 1)
            rightPeak = scaleAndPeak(buffer.getWritePointer(1, s), n, right, rightPeak);
    }

    int state = fadeState.load(std::memory_order_acquire);
    // The ramps span the block whatever its length: with n = 4 a fade-out multiplies by 1, 0.75,
    // 0.5, 0.25 and a fade-in by 0, 0.25, 0.5, 0.75. An empty block avoids the division and still
    // advances the state.
    const float step = n > 0 ? 1.0f / static_cast<float>(n) : 0.0f;
    switch (static_cast<FadeState>(state)) {
    case FadeState::FadingOut:
        if (!buffer.hasBeenCleared())
            for (int c = 0; c < channels; ++c) {
                float* x = buffer.getWritePointer(c, s);
                float factor = 1.0f;
                for (int j = 0; j < n; ++j) {
                    x[j] *= factor;
                    factor -= step;
                }
            }
        // A new request from the message thread in the meantime wins over this transition.
        fadeState.compare_exchange_strong(state, static_cast<int>(FadeState::Silent));
        break;
    case FadeState::FadingIn:
        if (!buffer.hasBeenCleared())
            for (int c = 0; c < channels; ++c) {
                float* x = buffer.getWritePointer(c, s);
                float factor = 0.0f;
                for (int j = 0; j < n; ++j) {
                    x[j] *= factor;
                    factor += step;
                }
            }
        fadeState.compare_exchange_strong(state, static_cast<int>(FadeState::Playing));
        break;
    case FadeState::Silent:
        if (!buffer.hasBeenCleared())
            buffer.clear();
        break;
    case FadeState::Playing:
        break;
    }

    // Looked up again because takePeaks may have switched slots during the block; the result
    // belongs in the one it will read next.
    PeakSlot& storeSlot = peaks[static_cast<size_t>(activePeakSlot.load(std::memory_order_acquire))];
    storeSlot.left.store(leftPeak, std::memory_order_relaxed);
    storeSlot.right.store(rightPeak, std::memory_order_relaxed);
}
