#pragma once

#include "engine/Rebalancer.h"
#include "engine/Track.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>

// Reads the three tracks of a project (vocals, drums, music) in lockstep, passes them through the
// separation balance when all three are active, runs each through its gain stage and sums to stereo.
class TrackMixer : public juce::PositionableAudioSource {
public:
    static constexpr int kNumTracks = 3;

    TrackMixer();
    ~TrackMixer() override;

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;
    // Any thread: the audio thread carries the seek out at the start of its next block.
    void setNextReadPosition(juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;
    void setLooping(bool shouldLoop) override;

    // Message thread, while nothing pulls from the mixer.
    void loadTracks(const juce::File& vocals, const juce::File& drums, const juce::File& music);
    // Message thread: index 0..2 is the track's slot (vocals, drums, music; the song alone plays
    // in slot 0). Others are ignored.
    void setTrackBalance(int index, float value);

    Track& getTrack(int index) { return *tracks[static_cast<size_t>(index)]; }
    const Track& getTrack(int index) const { return *tracks[static_cast<size_t>(index)]; }
    int getActiveTrackCount() const { return activeTrackCount.load(std::memory_order_relaxed); }
    // Message thread, while nothing pulls from the mixer.
    void setActiveTrackCount(int count);
    Rebalancer& getRebalancer() { return rebalancer; }

private:
    void renderChunk(juce::AudioBuffer<float>& output, int start, int n, int numTracks);
    void readTracks(int n, int numTracks);
    void applyPendingSeek();

    std::array<std::unique_ptr<Track>, kNumTracks> tracks;
    juce::AudioBuffer<float> tempBuffer;
    juce::AudioBuffer<float> trackBuffer;
    int blockCapacity = 0; // the longest piece processed at once: twice the expected block
    std::atomic<int> activeTrackCount{0};
    std::atomic<juce::int64> position{0};
    static constexpr juce::int64 kNoSeek = -1;
    std::atomic<juce::int64> pendingSeek{kNoSeek};
    Rebalancer rebalancer;
};
