#pragma once

#include <service/Http.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <string>

namespace servicetest {

// Whether anything answers HTTPS at the address (a local service that has started).
inline bool reachable(const juce::String& base) {
    service::http::Request request;
    request.url = base + "/";
    request.maxRedirects = 0;
    request.timeoutMs = 2000;
    service::http::Connection connection(std::move(request));
    return connection.open();
}

// A 16-bit WAV file of `frames` stereo frames at 44100 Hz whose samples come from `sample`
// (channel, frame) -> value in -0.5..0.5.
inline bool writeWav(const juce::File& file, int frames, const std::function<float(int, int)>& sample,
                     int channels = 2) {
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (stream->failedToOpen())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), 44100.0, static_cast<unsigned>(channels), 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, sample(c, i));
    return writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

inline juce::AudioBuffer<float> readWav(const juce::File& file) {
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    juce::AudioBuffer<float> buffer;
    if (reader == nullptr)
        return buffer;
    buffer.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

inline std::string contentsOf(const juce::File& file) {
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    return data.toString().isEmpty() && data.getSize() == 0
               ? std::string()
               : std::string(static_cast<const char*>(data.getData()), data.getSize());
}

// The largest difference between `actual` and `a - b` (b shorter: its missing part is silence),
// with `a - b` first stored as `actual` stores it: in integer steps of 2^-(bits - 1) for integer
// formats of that many bits (0: as floats).
inline float differenceFromSubtraction(const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& a,
                                       const juce::AudioBuffer<float>& b, int integerBits = 0) {
    const double steps = integerBits > 0 ? std::ldexp(1.0, integerBits - 1) : 0.0;
    if (actual.getNumChannels() != a.getNumChannels() || actual.getNumSamples() != a.getNumSamples())
        return 1e9f;
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i) {
            const float minus = i < b.getNumSamples() ? b.getSample(std::min(c, b.getNumChannels() - 1), i) : 0.0f;
            float expected = a.getSample(c, i) - minus;
            if (steps > 0.0)
                expected = static_cast<float>(std::nearbyint(static_cast<double>(expected) * steps) / steps);
            worst = std::max(worst, std::abs(actual.getSample(c, i) - expected));
        }
    return worst;
}

} // namespace servicetest
