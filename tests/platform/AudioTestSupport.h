#pragma once

// Helpers for tests that work on real audio files: a WAV writer and reader independent of the
// code under test, running programs (ffmpeg, ffprobe, our tools) without a shell, scratch folders.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace varnu::test {

namespace fs = std::filesystem;

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // Names of every entry in the folder, sorted.
    std::vector<std::string> entries() const;

private:
    fs::path path_;
};

enum class SampleType { UInt8, Int16, Int24, Int32, Float32 };

// Sample value for (frame, channel), full scale -1..1 (floats may go beyond for clipping tests).
using Signal = std::function<double(int64_t frame, int channel)>;

// A deterministic test signal: two sines per channel plus a little noise.
Signal musicLikeSignal(int sampleRate, double amplitude = 0.5);

void writeWav(const fs::path& file, int sampleRate, int channels, SampleType type, int64_t frames,
              const Signal& signal);

struct WavData {
    int formatTag = 0; // 1 PCM, 3 float, 0xFFFE extensible
    int channels = 0;
    int sampleRate = 0;
    int bits = 0;
    uint32_t riffSize = 0;
    uint64_t fileSize = 0;
    std::vector<uint8_t> data; // the data chunk's bytes
    int64_t frames() const { return channels && bits ? int64_t(data.size()) / (channels * bits / 8) : 0; }
    // Sample as a float in -1..1 (16-, 24-bit integer data).
    float sample(int64_t frame, int channel) const;
};

// Parses a RIFF WAV file; fails the calling test (and returns empty data) when it is malformed.
WavData readWav(const fs::path& file);

std::vector<uint8_t> readBytes(const fs::path& file);
void writeBytes(const fs::path& file, const std::vector<uint8_t>& bytes);

struct RunResult {
    int exitCode = -1; // -1 when the program could not be started or was killed
    std::string out;
    std::string err;
};

// Runs a program with an argument list (no shell) and collects its output.
RunResult run(const std::vector<std::string>& arguments);

const std::string& ffmpegProgram();
const std::string& ffprobeProgram();

// Runs ffmpeg with "-v error -nostdin -y" in front of `arguments`; fails the test on error.
void ffmpeg(const std::vector<std::string>& arguments);

// The `ffmpeg` program's own decode of a file as raw interleaved little-endian samples, in
// "s16le", "s24le" or "f32le".
std::vector<uint8_t> ffmpegDecode(const fs::path& file, const std::string& rawFormat,
                                  const std::vector<std::string>& extraOutputOptions = {});

} // namespace varnu::test
