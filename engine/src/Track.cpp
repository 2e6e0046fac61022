#include "engine/Track.h"

namespace {

// Reads the whole WAV file through a memory map, so that playback never waits for the disk;
// falls back to the stream reader when the file cannot be mapped.
std::unique_ptr<juce::AudioFormatReader> openWav(const juce::File& file) {
    if (file == juce::File() || !file.existsAsFile())
        return nullptr;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped(format.createMemoryMappedReader(file));
    if (mapped != nullptr && mapped->lengthInSamples > 0 && mapped->mapEntireFile()) {
        // Touch every page now, on the message thread, instead of faulting them in on the audio thread.
        const juce::Range<juce::int64> section = mapped->getMappedSection();
        for (juce::int64 pos = section.getStart(); pos < section.getEnd(); pos += 512)
            mapped->touchSample(pos);
        return mapped;
    }
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (!stream->openedOk())
        return nullptr;
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(stream.release(), true));
    return reader;
}

} // namespace

Track::Track() = default;

Track::~Track() {
    gainControl.setSource(nullptr);
}

bool Track::load(const juce::File& file) {
    auto newReader = openWav(file);
    std::unique_ptr<juce::AudioFormatReaderSource> newSource;
    if (newReader != nullptr)
        newSource = std::make_unique<juce::AudioFormatReaderSource>(newReader.get(), false);
    gainControl.setSource(newSource.get());
    readerSource = std::move(newSource);
    reader = std::move(newReader);
    return reader != nullptr;
}

void Track::unload() {
    gainControl.setSource(nullptr);
    readerSource.reset();
    reader.reset();
}

double Track::getSampleRate() const {
    return reader != nullptr ? reader->sampleRate : 0.0;
}

void Track::prepareToPlay(int samplesPerBlockExpected, double sampleRate) {
    if (readerSource)
        readerSource->prepareToPlay(samplesPerBlockExpected, sampleRate);
}

void Track::releaseResources() {
    if (readerSource)
        readerSource->releaseResources();
}

void Track::getNextAudioBlock(const juce::AudioSourceChannelInfo& info) {
    if (readerSource)
        gainControl.getNextAudioBlock(info);
    else
        info.clearActiveBufferRegion();
}

void Track::setNextReadPosition(juce::int64 newPosition) {
    if (readerSource)
        readerSource->setNextReadPosition(newPosition);
}

juce::int64 Track::getNextReadPosition() const {
    return readerSource ? readerSource->getNextReadPosition() : 0;
}

juce::int64 Track::getTotalLength() const {
    return readerSource ? readerSource->getTotalLength() : 0;
}

bool Track::isLooping() const {
    return readerSource && readerSource->isLooping();
}

void Track::setLooping(bool shouldLoop) {
    if (readerSource)
        readerSource->setLooping(shouldLoop);
}

void Track::setLevels(float newVolume, float newPan, bool newMuted) {
    volume = newVolume;
    pan = newPan;
    muted = newMuted;
    gainControl.setLevels(volume, pan, muted);
}
