#pragma once

#include <cstdint>
#include <string>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace tessel::detail {

// Demuxes and decodes the one audio stream of a file, frame by frame, from its start.
class Decoder {
public:
    Decoder() = default;
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Opens the file and decodes its first frame, which next() hands out first.
    std::error_code open(const std::string& path);

    // The next decoded frame, valid until the following call; nullptr at the end of the stream
    // (with `ec` clear) or on an error (with `ec` set).
    const AVFrame* next(std::error_code& ec);

    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    const AVChannelLayout& layout() const { return layout_; }
    int outputBits() const { return outputBits_; }
    int64_t declaredLength() const { return declaredLength_; }
    int64_t framesDecoded() const { return framesDecoded_; }
    // Share of the input file read so far, 0 to 1.
    double progress() const;

private:
    std::error_code openContainer(const std::string& path);
    std::error_code openCodec();
    std::error_code checkWavHeader() const;
    static int readInput(void* opaque, uint8_t* data, int size);
    static int64_t seekInput(void* opaque, int64_t offset, int whence);
    std::error_code decodeError(int averror);
    std::error_code finish();
    const AVFrame* receive(std::error_code& ec);

    // The input is read through this one descriptor, checked to be a regular file when opened.
    int fd_ = -1;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;

    int sampleRate_ = 0;
    int channels_ = 0;
    AVChannelLayout layout_{};
    int outputBits_ = 16;
    bool lossless_ = false;
    bool lengthKnown_ = false; // the container states the stream's length
    int64_t declaredLength_ = -1;
    int64_t fileSize_ = 0;

    bool pending_ = false;  // frame_ holds the first frame, not yet handed out
    bool flushing_ = false; // the demuxer is done; draining the decoder
    bool ended_ = false;
    int64_t framesDecoded_ = 0;
    int64_t packets_ = 0;
    int64_t errors_ = 0;
};

// An FFmpeg error code as a std::error_code: operating-system errors keep their errno meaning.
std::error_code fromAvError(int averror, std::error_code otherwise);

} // namespace tessel::detail
