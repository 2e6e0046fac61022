#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace testaudio {

using Signal = std::vector<float>; // one channel

inline Signal noise(size_t n, unsigned seed, float amplitude = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    Signal s(n);
    for (auto& v : s)
        v = dist(rng);
    return s;
}

inline Signal scaled(const Signal& s, float factor) {
    Signal out(s);
    for (auto& v : out)
        v *= factor;
    return out;
}

// Writes a 32-bit float WAV so that the samples read back exactly.
inline void writeWav(const juce::File& file, const std::vector<Signal>& channels, double sampleRate = 44100.0) {
    file.deleteFile();
    juce::WavAudioFormat format;
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), sampleRate, static_cast<unsigned>(channels.size()), 32, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error("cannot write test WAV");
    stream.release();
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back(c.data());
    writer->writeFromFloatArrays(pointers.data(), static_cast<int>(pointers.size()),
                                 static_cast<int>(channels.front().size()));
}

// A folder of its own for each test (mode 0700, a name nobody can guess in advance), removed
// afterwards. Made by mkdtemp: CTest runs the tests as
// processes side by side, and a name merely found free by one of them could be found free by
// another at the same moment, which then deleted the folder under the first.
struct TempFolder {
    juce::File dir;
    TempFolder() {
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("varnu-engine-test-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder: " + pattern);
        dir = juce::File(juce::String::fromUTF8(pattern.c_str()));
    }
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File file(const char* name) const { return dir.getChildFile(name); }
};

// Three different noisy stereo tracks of the given length, loaded into the mixer: real work for
// the separation balance.
template <class Mixer> void loadNoiseTracks(Mixer& mixer, const TempFolder& folder, size_t length, unsigned seed) {
    const Signal l = noise(length, seed), r = noise(length, seed + 1);
    writeWav(folder.file("v.wav"), {l, r});
    writeWav(folder.file("d.wav"), {r, l});
    writeWav(folder.file("m.wav"), {scaled(l, 0.5f), r});
    mixer.loadTracks(folder.file("v.wav"), folder.file("d.wav"), folder.file("m.wav"));
}

} // namespace testaudio
