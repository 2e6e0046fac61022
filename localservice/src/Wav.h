#pragma once

// RIFF/WAVE files in and out of the separation engine. Uploaded files are outside input: every
// size in them is checked against the file itself before anything is allocated.

#include "separation/Separation.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace localservice {

class WavError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WavInfo {
    int channels = 0;
    std::uint32_t sampleRate = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    std::uint64_t frames = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataBytes = 0;
};

// The format of a WAV file of 8, 16, 24 or 32-bit PCM or 32 or 64-bit float samples (plain or
// WAVE_FORMAT_EXTENSIBLE), mono or stereo, 8 kHz to 384 kHz; throws WavError saying what is wrong.
WavInfo readWavInfo(const std::filesystem::path& path);

// The whole file as planar float samples; throws WavError as above and for samples that are not
// finite numbers.
separation::Audio readWav(const std::filesystem::path& path);

// Writes 32-bit float samples (the separated tracks may exceed full scale, and the client rebuilds
// the other tracks by subtraction, so nothing is clipped or requantised). The file appears whole
// or not at all.
void writeFloatWav(const std::filesystem::path& path, const separation::Audio& audio);

class WavHandle;

// A WAV file read a stretch at a time, so that a separation holds only the blocks it works on
// whatever the song's length. Opening checks the format as readWavInfo does; read() throws
// WavError for samples that are not finite numbers.
class WavSource : public separation::AudioSource {
public:
    explicit WavSource(const std::filesystem::path& path);
    ~WavSource() override;
    const WavInfo& info() const { return info_; }
    double sampleRate() const override { return info_.sampleRate; }
    std::size_t channelCount() const override { return static_cast<std::size_t>(info_.channels); }
    std::size_t frameCount() const override { return static_cast<std::size_t>(info_.frames); }
    void read(std::size_t first, std::size_t count, separation::Audio& out) override;

private:
    std::unique_ptr<WavHandle> file_;
    WavInfo info_;
};

// A 32-bit float WAV file of a known length written as its samples come. The file appears at
// finish(), whole, or not at all: an unfinished one is removed when the sink goes.
class FloatWavSink : public separation::AudioSink {
public:
    FloatWavSink(const std::filesystem::path& path, double sampleRate, std::size_t channels, std::uint64_t frames);
    ~FloatWavSink() override;
    FloatWavSink(const FloatWavSink&) = delete;
    FloatWavSink& operator=(const FloatWavSink&) = delete;
    void write(const separation::Audio& chunk) override;
    // Throws WavError unless exactly the announced frames came.
    void finish();

private:
    void writeAll(const char* data, std::size_t count);
    std::filesystem::path path_, temporary_;
    std::uint64_t channels_ = 0, frames_ = 0, written_ = 0;
    int fd_ = -1;
};

} // namespace localservice
