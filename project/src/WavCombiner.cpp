/*
 * Plays two audio readers as one stereo stream, the left one filling output channel 0 and the
 * right one channel 1. Both sources pass through the same one-channel scratch buffer, one after
 * the other, and on a stereo buffer both are asked for the same number of samples, which keeps
 * them aligned.
 */
#include "project/WavCombiner.h"

#include <algorithm>

WavCombiner::WavCombiner(std::unique_ptr<juce::AudioFormatReader> left, std::unique_ptr<juce::AudioFormatReader> right)
    : leftSource(std::make_unique<juce::AudioFormatReaderSource>(left.release(), true)),
      rightSource(std::make_unique<juce::AudioFormatReaderSource>(right.release(), true)) {
    leftSource->setNextReadPosition(0);
    rightSource->setNextReadPosition(0);
}

WavCombiner::~WavCombiner() = default;

void WavCombiner::prepareToPlay(int samplesPerBlockExpected, double sampleRate) {
    // At least 1, so the scratch buffer holds at least 2 samples; with a capacity of 0 the loop in
    // readInto would never advance.
    const int expected = std::max(samplesPerBlockExpected, 1);
    leftSource->prepareToPlay(expected, sampleRate);
    rightSource->prepareToPlay(expected, sampleRate);
    scratch = std::make_unique<juce::AudioBuffer<float>>(1, 2 * expected);
}

void WavCombiner::releaseResources() {
    leftSource->releaseResources();
    rightSource->releaseResources();
    scratch.reset();
}

void WavCombiner::getNextAudioBlock(const juce::AudioSourceChannelInfo& info) {
    if (info.buffer == nullptr || info.numSamples <= 0)
        return;
    // Silences channels beyond the first two, which nothing below writes to.
    if (!info.buffer->hasBeenCleared())
        info.clearActiveBufferRegion();
    // Covers a call before prepareToPlay or after releaseResources, since readInto dereferences
    // the scratch buffer.
    if (scratch == nullptr)
        prepareToPlay(info.numSamples, 0.0);
    if (info.buffer->getNumChannels() > 0)
        readInto(*leftSource, *info.buffer, 0, info.startSample, info.numSamples);
    if (info.buffer->getNumChannels() > 1)
        readInto(*rightSource, *info.buffer, 1, info.startSample, info.numSamples);
}

void WavCombiner::readInto(juce::AudioFormatReaderSource& source, juce::AudioBuffer<float>& output, int channel,
                           int start, int numSamples) {
    // A request longer than the scratch buffer is read in pieces rather than overrunning it.
    const int capacity = scratch->getNumSamples();
    // Prepared for 512 samples, the scratch buffer holds 1024, so a request for 1200 is read as
    // 1024 and then 176.
    for (int done = 0; done < numSamples;) {
        const int n = std::min(numSamples - done, capacity);
        juce::AudioSourceChannelInfo piece(scratch.get(), 0, n);
        source.getNextAudioBlock(piece);
        if (scratch->hasBeenCleared())
            output.clear(channel, start + done, n);
        else
            output.copyFrom(channel, start + done, *scratch, 0, 0, n);
        done += n;
    }
}
