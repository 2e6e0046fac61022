#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

enum class FadeState : int { Silent = 0, FadingIn = 1, Playing = 2, FadingOut = 3 };

// Volume, pan and mute of a track or of the master, the peak meter that follows them and the
// click-free fades of the transport. Parameters and peaks cross between the message thread and
// the audio thread through two slots each: the writer fills the inactive slot, then publishes it.
class GainControl : public juce::PositionableAudioSource {
public:
    // The pan law's factor, so that the centre position plays at 0.99885 on each side.
    static constexpr float kPanLawScale = 1.4125355f;

    struct Peaks {
        float left = 0.0f;
        float right = 0.0f;
    };

    explicit GainControl(juce::PositionableAudioSource* source = nullptr);

    void setSource(juce::PositionableAudioSource* newSource) { source.store(newSource); }
    juce::PositionableAudioSource* getSource() const { return source.load(); }

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;
    void setNextReadPosition(juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;
    void setLooping(bool shouldLoop) override;

    // Audio thread: gain, pan, mute, peak measurement and fade on the block in place.
    void applyGains(const juce::AudioSourceChannelInfo& info);

    // Message thread.
    void setLevels(float volume, float pan, bool muted);
    void setFadeState(FadeState state) { fadeState.store(static_cast<int>(state)); }
    FadeState getFadeState() const { return static_cast<FadeState>(fadeState.load()); }
    // The highest levels since the previous call; they restart from zero.
    Peaks takePeaks();

    // The parameter set the audio thread uses now: gain, left, right, mute.
    std::array<float, 4> currentGains() const;

private:
    struct GainSlot {
        std::atomic<float> gain{1.0f};
        std::atomic<float> leftGain{0.0f};
        std::atomic<float> rightGain{0.0f};
        std::atomic<float> muteGain{1.0f};
    };
    struct PeakSlot {
        std::atomic<float> left{0.0f};
        std::atomic<float> right{0.0f};
    };

    std::atomic<juce::PositionableAudioSource*> source;
    std::array<GainSlot, 2> slots;
    std::atomic<int> activeSlot{0};
    std::array<PeakSlot, 2> peaks;
    std::atomic<int> activePeakSlot{0};
    std::atomic<int> fadeState{static_cast<int>(FadeState::FadingIn)};
};
