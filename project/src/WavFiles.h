#pragma once

// WAV helpers shared by the import and the exports.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace wavfiles {

// Opens a WAV file that the tracks can play: at least one channel, a usable sample rate, at least
// one sample frame, and every frame its header announces present in the file. A file cut short
// would otherwise read as silence where its end is missing. Null when any of that does not hold.
std::unique_ptr<juce::AudioFormatReader> openComplete(const juce::File& file);

// Creates a WAV writer on a new file (an existing one is replaced) through a buffered stream.
// `stream` receives the stream the writer owns, so that write errors can be read from it.
std::unique_ptr<juce::AudioFormatWriter> createWriter(const juce::File& file, double sampleRate, int numChannels,
                                                      int bitsPerSample, juce::FileOutputStream*& stream);

// Flushes the writer's header and buffered data and closes the file. False when anything could not
// be written; the incomplete file is then deleted.
bool finish(std::unique_ptr<juce::AudioFormatWriter> writer, juce::FileOutputStream* stream, const juce::File& file,
            bool writtenOk);

} // namespace wavfiles
