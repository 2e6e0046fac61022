/*
 * Gives project tests real WAV files to work on and a way to play them without sound hardware. A
 * Generator computes one sample per channel and index; writeWav turns it into a file, and the two
 * add functions put a result into a project before writing that result's files, since the paths
 * depend on it. Device then pulls blocks through an audio player and collects the left channel.
 * The measuring functions reduce a range of such a recording to one number that a test can
 * compare.
 */
#pragma once

#include "TestEnvironment.h"

#include <project/VarnuProject.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

using Generator = std::function<float(int channel, int index)>;

// The channel is ignored, so both channels get the same wave, starting at 0 for index 0. At 44100
// Hz a 441 Hz sine repeats every 100 samples.
inline Generator sine(double frequency, double sampleRate, float amplitude) {
    return [=](int, int i) {
        return amplitude *
               static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));
    };
}

inline Generator constant(float value) {
    return [=](int, int) { return value; };
}

// A stereo 24-bit WAV file.
inline void writeWav(const juce::File& file, double sampleRate, int numSamples, const Generator& generate) {
    file.getParentDirectory().createDirectory();
    // A JUCE output stream on an existing file starts at its end, so an old file must go first or
    // the new data would be appended to it.
    file.deleteFile();
    juce::AudioBuffer<float> buffer(2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(c, i, generate(c, i));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    // Until a writer exists the unique_ptr keeps the stream, so the throw below still closes it.
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());
    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer(buffer, 0, numSamples);
}

// Puts the source result into the project with its file.
inline void addSourceResult(VarnuProject& project, double sampleRate, int numSamples, const Generator& generate) {
    // The result goes in first: getSourceFile() gives an empty File while the project has no
    // source result.
    project.setAlgorithm(AlgorithmType::source, std::make_unique<Algorithm>(AlgorithmType::source));
    writeWav(project.getSourceFile(), sampleRate, numSamples, generate);
}

// Puts a separated result into the project with its three files.
inline void addSeparatedResult(VarnuProject& project, AlgorithmType type, double sampleRate, int numSamples,
                               const Generator& vocals, const Generator& drums, const Generator& music) {
    project.setAlgorithm(type, std::make_unique<Algorithm>(type));
    writeWav(project.getTrackFile(type, TrackKind::vocals), sampleRate, numSamples, vocals);
    writeWav(project.getTrackFile(type, TrackKind::drums), sampleRate, numSamples, drums);
    writeWav(project.getTrackFile(type, TrackKind::music), sampleRate, numSamples, music);
}

// Stands in for the audio output device: calls a device callback (the audio system's player)
// block by block, either on the test thread or on its own thread at the device's real pace,
// and records what comes out.
class Device {
public:
    Device(juce::AudioSourcePlayer& p, double rate, int block)
        : sampleRate(rate), player(p), blockSize(block), scratch(2, block) {
        player.prepareToPlay(sampleRate, blockSize);
    }
    // Destroying a joinable std::thread ends the program, and the thread uses this object's
    // members, so it is joined here.
    ~Device() { stopThread(); }

    // Renders on the calling thread without waiting. Not to be mixed with a running thread, as
    // both would write to scratch.
    void pull(int blocks = 1) {
        for (int b = 0; b < blocks; ++b)
            renderOne();
    }

    // Pulls until the seconds of audio have been rendered.
    void pullSeconds(double seconds) { pull(static_cast<int>(std::ceil(seconds * sampleRate / blockSize))); }

    // Set running before the thread starts, or its loop could end at once. Call stopThread()
    // before starting again.
    void startThread() {
        running = true;
        thread = std::thread([this] {
            const auto blockTime = std::chrono::duration<double>(blockSize / sampleRate);
            auto next = std::chrono::steady_clock::now();
            while (running.load()) {
                renderOne();
                // The next time is counted from the planned one, not from now, so late wake-ups
                // don't add up and the loop catches up after a delay.
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockTime);
                std::this_thread::sleep_until(next);
            }
        });
    }

    void stopThread() {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::vector<float> left() const {
        const std::lock_guard<std::mutex> lock(recordingLock);
        return recordedLeft;
    }
    size_t recordedSamples() const {
        const std::lock_guard<std::mutex> lock(recordingLock);
        return recordedLeft.size();
    }
    void clearRecording() {
        const std::lock_guard<std::mutex> lock(recordingLock);
        recordedLeft.clear();
    }

    const double sampleRate;

private:
    void renderOne() {
        float* outputs[2] = {scratch.getWritePointer(0), scratch.getWritePointer(1)};
        player.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, blockSize, {});
        // Taken only after rendering, so a test copying the recording never holds up the player's
        // callback itself.
        const std::lock_guard<std::mutex> lock(recordingLock);
        recordedLeft.insert(recordedLeft.end(), outputs[0], outputs[0] + blockSize);
    }

    juce::AudioSourcePlayer& player;
    const int blockSize;
    juce::AudioBuffer<float> scratch;
    mutable std::mutex recordingLock;
    std::vector<float> recordedLeft;
    std::atomic<bool> running{false};
    std::thread thread;
};

// Covers from up to but not including to, cut to the recording's length. An empty range gives 0,
// just as silence does.
inline float peak(const std::vector<float>& samples, size_t from, size_t to) {
    float result = 0.0f;
    for (size_t i = from; i < std::min(to, samples.size()); ++i)
        result = std::max(result, std::abs(samples[i]));
    return result;
}

// Divides by the samples really visited, not by to - from, so a range past the end doesn't lower
// the result. A sine of amplitude 0.5 gives about 0.354 over whole periods.
inline float rms(const std::vector<float>& samples, size_t from, size_t to) {
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from; i < std::min(to, samples.size()); ++i, ++n)
        sum += static_cast<double>(samples[i]) * samples[i];
    return n > 0 ? static_cast<float>(std::sqrt(sum / static_cast<double>(n))) : 0.0f;
}

// Counts upward zero crossings, a robust measure of a sine's frequency.
inline int upwardCrossings(const std::vector<float>& samples, size_t from, size_t to) {
    int count = 0;
    // Each step looks at the sample before, hence the start at 1 or later. A sample of exactly 0
    // counts as positive, so -0.1, 0, 0.1 is one crossing.
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, samples.size()); ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
            ++count;
    return count;
}

// Receives a broadcaster's change messages.
struct ChangeCounter : juce::ChangeListener {
    // Change messages arrive through the message loop and several may be merged into one, so test
    // for more than zero, not for an exact count.
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

} // namespace testsupport
