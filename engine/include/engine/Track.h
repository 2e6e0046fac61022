#pragma once

#include "engine/GainControl.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// One separated WAV file with its own gain stage. A track without a readable file plays silence.
class Track : public juce::PositionableAudioSource {
public:
    Track();
    ~Track() override;

    // Message thread, while nothing pulls from the track. Returns whether the file could be read.
    bool load(const juce::File& file);
    // Drops the file; the track then plays silence and reports a length of 0.
    void unload();
    bool isLoaded() const { return readerSource != nullptr; }

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;
    void setNextReadPosition(juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;
    void setLooping(bool shouldLoop) override;

    // Stores the three values and publishes them to the gain stage.
    void setLevels(float newVolume, float newPan, bool newMuted);
    void setVolume(float v) { setLevels(v, pan, muted); }
    void setPan(float p) { setLevels(volume, p, muted); }
    void setMuted(bool m) { setLevels(volume, pan, m); }
    float getVolume() const { return volume; }
    float getPan() const { return pan; }
    bool isMuted() const { return muted; }

    float balance = 0.0f; // the separation-balance value last given to this track, for the views

    GainControl& getGainControl() { return gainControl; }
    juce::AudioFormatReaderSource* getReaderSource() { return readerSource.get(); }
    juce::AudioFormatReader* getReader() { return reader.get(); }
    double getSampleRate() const;

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    GainControl gainControl;
    float volume = 1.0f;
    float pan = 0.5f;
    bool muted = false;
};
