#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

// Start, stop and position of a project's playback, with the sample-rate converter that plays a
// source recorded at one rate on a device running at another. It keeps the contract of
// juce::AudioTransportSource (positions in device samples, a change message at start, stop and end
// of stream, one faded last block after a stop) with these differences:
// - the audio thread never waits for a lock: while the message thread changes the chain it renders
//   silence, and seeks are handed over and carried out at the start of the next block;
// - the end of the stream is announced from the message thread, not from the audio thread;
// - stop() waits for the audio thread's acknowledgement only while a device is actually calling;
// - the source is asked for audio once per device block, into a buffer of its own: the
//   converter's ring buffer would otherwise split a request in two at its wrap-around, and a
//   fade would then cover only part of a block (or a silent source wipe samples still queued).
class Transport : public juce::PositionableAudioSource, public juce::ChangeBroadcaster, private juce::Timer {
public:
    Transport();
    ~Transport() override;

    // Message thread. Stops playback. Setting the same source again (for another source rate) keeps
    // its position; a new source starts at 0.
    void setSource(juce::PositionableAudioSource* newSource, double sourceSampleRateToCorrectFor);
    juce::PositionableAudioSource* getSource() const { return source; }
    double getSourceSampleRate() const { return sourceSampleRate; }

    // Message thread.
    void start();
    // Asks the audio thread to render one faded last block and waits (up to 1 s) until it has, or
    // until no device is calling any more.
    void stop();
    bool isPlaying() const { return state.load() == kPlaying; }
    // Set when playback ran past the end of the source; cleared by start().
    bool hasStreamFinished() const { return endOfStream.load(); }

    double getSampleRate() const { return sampleRate.load(); }
    double getCurrentPosition() const;
    double getLengthInSeconds() const;

    void prepareToPlay(int samplesPerBlockExpected, double newSampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;
    // Positions in device samples. A seek reaches the source at the start of the next block; until
    // then getNextReadPosition() reports it.
    void setNextReadPosition(juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;

    // Between prepareToPlay and releaseResources.
    bool isPrepared() const { return prepared.load(); }
    // True while a device has asked for a block within the last few block lengths.
    bool isCallbackRunning() const;

    // Keeps the audio thread away from the sources below for its lifetime (it renders silence), so
    // that the message thread can load or unload tracks.
    class Suspension {
    public:
        explicit Suspension(Transport& t) : lock(t.lock) {}

    private:
        const juce::ScopedLock lock;
    };

private:
    enum : int { kStopped = 0, kPlaying = 1, kStopping = 2 };
    class Feeder;

    void timerCallback() override;
    double ratioToDevice() const;

    juce::CriticalSection lock; // the audio thread only ever tries it
    juce::PositionableAudioSource* source = nullptr;
    std::unique_ptr<Feeder> feeder;
    std::unique_ptr<juce::ResamplingAudioSource> resampler;
    double sourceSampleRate = 0.0;
    double sourceToDevice = 1.0; // source samples per device sample, as the converter uses it
    int blockSize = 0;
    std::atomic<double> sampleRate{0.0};
    std::atomic<bool> prepared{false};
    std::atomic<int> state{kStopped};
    std::atomic<bool> endOfStream{false};
    std::atomic<bool> endOfStreamPending{false};
    static constexpr juce::int64 kNoSeek = -1;
    std::atomic<juce::int64> pendingSeek{kNoSeek}; // in source samples
    std::atomic<double> lastCallbackMs{-1.0e12};
    std::atomic<double> blockMs{0.0};
};
