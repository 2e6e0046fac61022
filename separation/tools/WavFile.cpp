/*
 * Converts between WAV files and the per-channel float samples of Audio. Reading loads the whole
 * file, walks its chunks to collect the format fields and the sample block, and only then decodes,
 * so the chunks may come in either order. Integer samples are scaled to the range from -1 up to
 * just below 1, while float samples pass through unclamped. Writing emits a fixed 44-byte header
 * and then interleaved 32-bit floats, which the reader accepts again.
 */
#include "WavFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace separation::tools {
namespace {

// The top byte is widened to unsigned before its shift, since a value of 128 or more would
// otherwise reach the sign bit of an int.
std::uint32_t u32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

Audio readWav(const std::string& path) {
    // Always throws, so the code after each check can rely on the condition tested.
    auto fail = [&](const std::string& why) { throw std::runtime_error(path + ": " + why); };
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot open");
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        fail("not a WAV file");
    std::size_t pos = 12;
    int format = 0, channels = 0, bits = 0;
    double rate = 0;
    const unsigned char* data = nullptr;
    std::size_t dataSize = 0;
    while (pos + 8 <= bytes.size()) {
        const std::uint32_t size = u32(&bytes[pos + 4]);
        const std::size_t body = pos + 8;
        // Compares with the bytes left instead of adding size to an offset; the loop condition
        // keeps the subtraction from wrapping below zero.
        if (size > bytes.size() - body)
            fail("truncated chunk");
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16) {
            format = u16(&bytes[body]);
            channels = u16(&bytes[body + 2]);
            rate = u32(&bytes[body + 4]);
            bits = u16(&bytes[body + 14]);
            // The extensible format keeps the real format code in the first two bytes of its
            // sub-format field, 24 bytes into the chunk.
            if (format == 0xFFFE && size >= 26)
                format = u16(&bytes[body + 24]);
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            data = &bytes[body];
            dataSize = size;
        }
        // Chunks are padded to an even length that size does not count: a 5-byte body advances by
        // 6.
        pos = body + size + (size & 1);
    }
    if (data == nullptr || channels <= 0)
        fail("no audio data");
    const bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool ieee = format == 3 && (bits == 32 || bits == 64);
    if (!pcm && !ieee)
        fail("unsupported sample format");
    const std::size_t width = static_cast<std::size_t>(bits / 8);
    // Rounds down, dropping an incomplete last frame: 10 bytes of 16-bit stereo give 2 frames.
    const std::size_t frames = dataSize / (width * channels);
    Audio audio;
    audio.sampleRate = rate;
    audio.channels.assign(channels, std::vector<float>(frames));
    const unsigned char* p = data;
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c, p += width) {
            float v = 0.0f;
            if (ieee && bits == 32) {
                std::memcpy(&v, p, 4);
            } else if (ieee) {
                double d;
                std::memcpy(&d, p, 8);
                v = static_cast<float>(d);
            } else if (bits == 8) {
                // 8-bit samples are unsigned with silence at 128, so 0 becomes -1 and 255 becomes
                // 0.9921875.
                v = (static_cast<int>(p[0]) - 128) / 128.0f;
            } else if (bits == 16) {
                v = static_cast<std::int16_t>(u16(p)) / 32768.0f;
            } else if (bits == 24) {
                // The three bytes fill the upper part of the word so that the shift back extends
                // the sign: 00 00 80 gives -8388608, hence -1.
                const std::int32_t s =
                    static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) | (std::uint32_t(p[2]) << 24)) >> 8;
                v = s / 8388608.0f;
            } else {
                v = static_cast<float>(static_cast<std::int32_t>(u32(p)) / 2147483648.0);
            }
            audio.channels[c][i] = v;
        }
    }
    return audio;
}

void writeWav(const std::string& path, const Audio& audio) {
    const std::uint32_t channels = static_cast<std::uint32_t>(audio.channelCount());
    const std::uint32_t frames = static_cast<std::uint32_t>(audio.frameCount());
    const std::uint32_t rate = static_cast<std::uint32_t>(audio.sampleRate);
    const std::uint32_t dataSize = frames * channels * 4;
    std::ofstream out(path, std::ios::binary);
    if (!out)
        throw std::runtime_error(path + ": cannot create");
    auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // Counts what follows this field: 4 bytes of "WAVE", 24 of format chunk, 8 of data header,
    // then the samples.
    put32(36 + dataSize);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(3);
    put16(static_cast<std::uint16_t>(channels));
    put32(rate);
    put32(rate * channels * 4);
    put16(static_cast<std::uint16_t>(channels * 4));
    put16(32);
    out.write("data", 4);
    put32(dataSize);
    std::vector<float> interleaved(static_cast<std::size_t>(frames) * channels);
    // Every channel must hold at least frames samples. In stereo, frame 2 of channel 1 lands at
    // index 5.
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c)
            interleaved[static_cast<std::size_t>(i) * channels + c] = audio.channels[c][i];
    out.write(reinterpret_cast<const char*>(interleaved.data()), static_cast<std::streamsize>(interleaved.size() * 4));
    if (!out)
        throw std::runtime_error(path + ": write failed");
}

} // namespace separation::tools
