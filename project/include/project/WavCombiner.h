#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Joins two mono WAV readers into one stereo stream: the left reader's channel becomes channel 0,
// the right reader's channel 1. Used to assemble a song that arrives as two pre-split files.
class WavCombiner : public juce::AudioSource {
public:
    // Takes ownership of both readers; both start at sample 0.
    WavCombiner(std::unique_ptr<juce::AudioFormatReader> left, std::unique_ptr<juce::AudioFormatReader> right);
    ~WavCombiner() override;

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

private:
    void readInto(juce::AudioFormatReaderSource& source, juce::AudioBuffer<float>& output, int channel, int start,
                  int numSamples);

    std::unique_ptr<juce::AudioFormatReaderSource> leftSource;
    std::unique_ptr<juce::AudioFormatReaderSource> rightSource;
    std::unique_ptr<juce::AudioBuffer<float>> scratch;
};
