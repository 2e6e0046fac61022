#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace tessel::detail {

// Writes a PCM WAV file under a private temporary name beside its destination and moves it into
// place on commit(); destroying an uncommitted writer removes the temporary file, so a failed
// conversion never leaves a partial WAV behind nor touches an existing destination.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // `channelMask` is the WAVE_FORMAT_EXTENSIBLE speaker mask, 0 when the layout is unknown.
    std::error_code create(const std::string& destination, int sampleRate, int channels, int bits,
                           uint32_t channelMask);
    // Appends interleaved little-endian samples of the declared width.
    std::error_code write(const void* data, size_t bytes);
    std::error_code commit();

private:
    std::error_code flush();
    std::vector<unsigned char> header() const;
    void discard();

    std::string destination_;
    std::string temporary_;
    int fd_ = -1;
    int sampleRate_ = 0;
    int channels_ = 0;
    int bits_ = 0;
    uint32_t channelMask_ = 0;
    uint64_t dataBytes_ = 0;
    std::vector<unsigned char> buffer_;
    size_t used_ = 0;
};

} // namespace tessel::detail
