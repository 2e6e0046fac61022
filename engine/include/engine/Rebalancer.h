#pragma once

#include "engine/MultichannelRingBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <orvo/Filter.h>

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>

// Re-distributes, per frame, channel and frequency bin, the sum of three stereo tracks between
// them by user weights: track m receives mix * g_m|S_m| / sum_j g_j|S_j|. The tracks always add up
// to the same mix; only the split changes. The filter's latency is discarded after every reset,
// so the output lines up sample for sample with the input timeline, and the filter is primed with
// silence so that the first sample after a reset is already whole (no fade-in at a song's start).
class Rebalancer {
public:
    static constexpr int kTracks = 3;

    struct Parameters : juce::dsp::ProcessorState {
        // Written on the message thread, read by the audio thread once per frame and channel.
        // index is the track's slot, 0 to kTracks - 1; others are ignored.
        void setBalance(int index, float weight);
        // 0 for an index that was never set or lies outside the tracks.
        float getBalance(int index) const;

        std::atomic<int> numTracks{0};
        int numChannels = 0; // set while preparing, before the audio thread runs

    private:
        std::array<std::atomic<float>, kTracks> balances{};
    };

    // A consistent snapshot of the display's running means.
    struct MaskAverages {
        std::array<float, kTracks> values{};
        uint64_t frameCounter = 0;
    };

    Rebalancer();
    ~Rebalancer();

    Parameters& parameters() { return *params; }
    const Parameters& parameters() const { return *params; }

    // Message thread, while playback is being prepared.
    void prepare(const juce::dsp::ProcessSpec& setup);
    // Any thread: re-arms the rings and the latency compensation. Carried out by the audio thread
    // at the start of its next process() call, so it never meets a block in progress.
    void reset();
    // Audio thread: true when the buffer now holds n rebalanced samples of every track channel,
    // false when not enough output exists yet. n must not exceed the prepared maximum block size.
    bool process(juce::AudioBuffer<float>& trackBuffer, int n);

    // False when the filter could not be set up; the caller must not call process() then.
    bool isReady() const { return ready; }
    int maximumBlockSize() const { return workBlock ? static_cast<int>(workBlock->frame_count()) : 0; }
    // Input samples consumed before the first output after a reset: the filter's latency and the
    // silence it is primed with.
    uint32_t latency() const { return filter.FrameLatency() + leadIn; }

    // Display (one reader thread, the message thread): the running means since the last take;
    // taking them clears them for the reader at once, whether or not audio is flowing.
    MaskAverages takeMaskAverages();
    MaskAverages peekMaskAverages() const;

private:
    void spectralStep(const orvo::Spectra& spectra, uint32_t binCount);
    void applyReset();
    void publishAverages();

    std::unique_ptr<Parameters> params;
    orvo::Filter filter;
    std::unique_ptr<orvo::AudioBuffer> workBlock;
    std::unique_ptr<MultichannelRingBuffer> inputRing;
    std::unique_ptr<MultichannelRingBuffer> outputRing;
    uint32_t pendingLatency = 0;
    uint32_t leadIn = 0;
    bool ready = false;
    std::atomic<bool> resetRequested{false};

    // Audio-thread state of the running means.
    std::array<float, kTracks> maskAverages{};
    uint64_t frameCounter = 0;
    // Published copy for the display (sequence lock: odd while the audio thread writes).
    std::atomic<uint64_t> averagesSequence{0};
    std::array<std::atomic<float>, kTracks> publishedAverages{};
    std::atomic<uint64_t> publishedFrameCounter{0};
    // Takes are counted by the reader; the audio thread clears its means when it sees a new count
    // and publishes the count its means belong to. Until it has caught up, the reader knows the
    // published means are from before its last take and reads them as cleared.
    std::atomic<uint64_t> takesRequested{0};
    uint64_t takesApplied = 0;
    std::atomic<uint64_t> publishedTakes{0};
};
