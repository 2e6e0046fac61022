#pragma once

// RIFF/WAVE files in and out of the separation engine. Uploaded files are outside input: every
// size in them is checked against the file itself before anything is allocated.

#include "separation/Separation.h"

#include <cstdint>
#include <filesystem>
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

} // namespace localservice
