#pragma once

#include <project/VarnuProject.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <random>

// Songs for the pictures: thirty seconds of something that looks like each track, so that the
// views show waveforms a user would recognise.
namespace snapshots {
inline namespace audio {

constexpr double kRate = 44100.0;
constexpr double kSeconds = 30.0;

// Thirty seconds of something that looks like each track: phrases of a voice, drum hits, and a
// steady bed of chords that swells.
inline float vocals(int i) {
    const double t = i / kRate;
    const double phrase =
        std::fmod(t, 4.0) < 2.6 ? std::sin(juce::MathConstants<double>::pi * std::fmod(t, 4.0) / 2.6) : 0.0;
    return static_cast<float>(0.7 * phrase * std::sin(2.0 * juce::MathConstants<double>::pi * 330.0 * t));
}
inline float drums(int i, std::mt19937& rng) {
    const double t = i / kRate;
    const double beat = std::fmod(t, 0.5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double accent = std::fmod(t, 2.0) < 0.5 ? 0.9 : 0.55;
    return static_cast<float>(accent * std::exp(-beat * 18.0)) * noise(rng);
}
inline float music(int i) {
    const double t = i / kRate;
    const double swell = 0.25 + 0.2 * std::sin(2.0 * juce::MathConstants<double>::pi * t / 15.0);
    double v = 0.0;
    for (const double f : {110.0, 138.6, 164.8})
        v += std::sin(2.0 * juce::MathConstants<double>::pi * f * t);
    return static_cast<float>(swell * v / 3.0 * 2.0);
}

inline bool writeTrack(const juce::File& file, const std::function<float(int)>& sample) {
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        stream != nullptr ? wav.createWriterFor(stream.get(), kRate, 2, 16, {}, 0) : nullptr);
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    const int n = static_cast<int>(kSeconds * kRate);
    juce::AudioBuffer<float> buffer(2, n);
    for (int i = 0; i < n; ++i) {
        const float v = sample(i);
        buffer.setSample(0, i, v);
        buffer.setSample(1, i, 0.9f * v);
    }
    return writer->writeFromAudioSampleBuffer(buffer, 0, n);
}

enum class Content { empty, song, separated };

// Fills a new project as a device-backed project would be: the song alone, or an "Advanced"
// result of three tracks, each selected so that it plays.
inline void fillProject(VarnuProject& project, Content content) {
    // As a device would: the transport knows its rate, so the song has a length.
    project.prepareToPlay(512, kRate);
    if (content == Content::song) {
        project.setAlgorithm(AlgorithmType::source, std::make_unique<Algorithm>(AlgorithmType::source));
        writeTrack(project.getSourceFile(), [](int i) { return 0.6f * (vocals(i) + music(i)); });
        project.selectAlgorithm(AlgorithmType::source);
    } else if (content == Content::separated) {
        const auto type = AlgorithmType::advanced;
        project.setAlgorithm(type, std::make_unique<Algorithm>(type));
        std::mt19937 rng(5);
        writeTrack(project.getTrackFile(type, TrackKind::vocals), vocals);
        writeTrack(project.getTrackFile(type, TrackKind::drums), [&rng](int i) { return drums(i, rng); });
        writeTrack(project.getTrackFile(type, TrackKind::music), music);
        project.selectAlgorithm(type);
    }
}

} // namespace audio
} // namespace snapshots
