/*
 * Opens WAV files only when their audio data is complete, and writes new ones so that a failed
 * export leaves no partial file behind. Writing runs from createWriter, through the caller's own
 * writes, to finish, which takes the writer back together with the stream pointer handed out at
 * the start.
 */
#include "WavFiles.h"

namespace wavfiles {

namespace {

constexpr int kStreamBufferSize = 32768;

// Both ends are included; a NaN rate fails the comparisons and is refused.
bool usableRate(double rate) {
    return rate >= 1000.0 && rate <= 768000.0;
}

} // namespace

std::unique_ptr<juce::AudioFormatReader> openComplete(const juce::File& file) {
    if (!file.existsAsFile())
        return nullptr;
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (!stream->openedOk())
        return nullptr;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(stream.release(), true));
    if (reader == nullptr || reader->numChannels < 1 || !usableRate(reader->sampleRate) || reader->lengthInSamples < 1)
        return nullptr;
    // The mapped section ends where the file's data really ends.
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped(wav.createMemoryMappedReader(file));
    // A header announcing 44100 frames over data for only 30000 gives a mapped section that ends
    // early, so the ranges differ and the file is refused.
    if (mapped == nullptr || !mapped->mapEntireFile() ||
        mapped->getMappedSection() != juce::Range<juce::int64>(0, reader->lengthInSamples))
        return nullptr;
    return reader;
}

std::unique_ptr<juce::AudioFormatWriter> createWriter(const juce::File& file, double sampleRate, int numChannels,
                                                      int bitsPerSample, juce::FileOutputStream*& stream) {
    stream = nullptr;
    // FileOutputStream appends to an existing file, so the old content has to go first.
    if (!file.deleteFile())
        return nullptr;
    auto output = std::make_unique<juce::FileOutputStream>(file, kStreamBufferSize);
    if (!output->openedOk()) {
        // Closes the stream before deleting, as Windows refuses to delete an open file.
        output.reset();
        file.deleteFile();
        return nullptr;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
        output.get(), sampleRate, juce::AudioChannelSet::canonicalChannelSet(numChannels), bitsPerSample, {}, 0));
    if (writer == nullptr) {
        output.reset();
        file.deleteFile();
        return nullptr;
    }
    stream = output.release(); // the writer owns it now
    return writer;
}

// `stream` must not be null, even when writtenOk is false, and it dangles once the writer is
// destroyed, so its status is read before that.
bool finish(std::unique_ptr<juce::AudioFormatWriter> writer, juce::FileOutputStream* stream, const juce::File& file,
            bool writtenOk) {
    bool ok = writtenOk && writer->flush();
    stream->flush();
    ok = ok && stream->getStatus().wasOk();
    writer.reset();
    if (!ok)
        file.deleteFile();
    return ok;
}

} // namespace wavfiles
