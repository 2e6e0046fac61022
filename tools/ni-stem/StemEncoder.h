#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace nistem {

// Settings that make every track of a stem file alike, so that the tracks stay sample-aligned.
constexpr int kBitRate = 256000;
constexpr int kChannels = 2;

// One input file decoded and encoded to stereo AAC in memory.
struct EncodedTrack {
    std::string path;
    int sampleRate = 0;
    int64_t frames = 0; // input sample frames
    AVCodecParameters* parameters = nullptr;
    AVRational timeBase{0, 1};
    std::vector<AVPacket*> packets; // in decoding order, owned

    EncodedTrack() = default;
    EncodedTrack(const EncodedTrack&) = delete;
    EncodedTrack& operator=(const EncodedTrack&) = delete;
    EncodedTrack(EncodedTrack&& other) noexcept;
    EncodedTrack& operator=(EncodedTrack&&) = delete;
    ~EncodedTrack();
};

// What the inputs must share, read from their headers before any encoding starts.
struct InputInfo {
    std::string path;
    int sampleRate = 0;
    int channels = 0;
    int64_t declaredLength = -1;
};

// Opens an input and checks that a stem track can be made of it; throws Failure.
InputInfo probeInput(const std::string& path);

// Decodes the input and encodes it as stereo AAC at kBitRate (mono is written to both
// channels); throws Failure.
EncodedTrack encodeInput(const std::string& path);

} // namespace nistem
