/*
 * Encodes one audio input to AAC and keeps the packets in memory as an EncodedTrack, with the
 * stream parameters and time base that belong to them. Both probeInput() and encodeInput() open
 * the file through openInput(), so they refuse the same inputs with the same messages. Encoding
 * goes frame by frame: read, send to the encoder, then drain the packets that are ready, with a
 * final flush at the end of the input. Errors leave as exceptions, a Failure with its exit code or
 * std::bad_alloc, and the owning types free the FFmpeg objects on the way out.
 */
#include "StemEncoder.h"

#include "Failure.h"

#include <tessel/tessel.h>

#include <cstring>
#include <memory>

namespace nistem {
namespace {

// FFmpeg's free functions take the address of a pointer and set it to null. Here that is the
// deleter's own copy, which is why the parameter is passed by value.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The codec description belongs to FFmpeg and lives as long as the program, so callers keep the
// reference and free nothing.
const AVCodec& aacEncoder() {
    // FFmpeg's native encoder: always present, and deterministic for equal settings.
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        throw Failure(kEncodeError, "this FFmpeg has no AAC encoder");
    return *codec;
}

bool aacSupportsRate(int rate) {
    const AVCodec& codec = aacEncoder();
    // A null list means the encoder names no restriction; otherwise the list ends with a 0.
    if (!codec.supported_samplerates)
        return true;
    for (const int* r = codec.supported_samplerates; *r; ++r)
        if (*r == rate)
            return true;
    return false;
}

// Channels and rate are looked at only after the open has succeeded. Refusing them here gives an
// error that names the file, before any encoder is set up.
tessel::File openInput(const std::string& path) {
    tessel::File file;
    std::error_code ec;
    file.Open(path, ec);
    if (ec)
        throw Failure(kBadInput, "cannot read input '" + path + "': " + ec.message());
    if (file.Channels() > kChannels)
        throw Failure(kBadInput, "input '" + path + "' has " + std::to_string(file.Channels()) +
                                     " channels; stems must be mono or stereo");
    if (!aacSupportsRate(file.SampleRate()))
        throw Failure(kBadInput, "input '" + path + "' has a sample rate of " + std::to_string(file.SampleRate()) +
                                     " Hz, which AAC cannot store");
    return file;
}

} // namespace

EncodedTrack::EncodedTrack(EncodedTrack&& other) noexcept
    : path(std::move(other.path)), sampleRate(other.sampleRate), frames(other.frames), parameters(other.parameters),
      timeBase(other.timeBase), packets(std::move(other.packets)) {
    // The source's destructor still runs. With no parameters and no packets left it frees nothing
    // that now belongs to this track.
    other.parameters = nullptr;
    other.packets.clear();
}

EncodedTrack::~EncodedTrack() {
    for (AVPacket*& packet : packets)
        av_packet_free(&packet);
    avcodec_parameters_free(&parameters);
}

// Reads no samples: the length is the one the file object gives after opening, whereas
// encodeInput() counts what it really reads.
InputInfo probeInput(const std::string& path) {
    tessel::File file = openInput(path);
    return {path, file.SampleRate(), file.Channels(), file.DeclaredLength()};
}

EncodedTrack encodeInput(const std::string& path) {
    tessel::File file = openInput(path);
    const int rate = file.SampleRate();

    std::unique_ptr<AVCodecContext, CodecContextDeleter> encoder(avcodec_alloc_context3(&aacEncoder()));
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!encoder || !frame || !packet)
        throw std::bad_alloc();
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = rate;
    // The output has kChannels channels even for a mono input, whose samples are copied to the
    // second channel below.
    av_channel_layout_default(&encoder->ch_layout, kChannels);
    encoder->bit_rate = kBitRate;
    encoder->profile = FF_PROFILE_AAC_LOW;
    // One tick is one sample, so time stamps are plain sample counts.
    encoder->time_base = AVRational{1, rate};
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // MP4 keeps the decoder setup in its header
    // The "fast" coder keeps to the requested rate and, at 256 kbit/s, sounds as good as the
    // default two-loop search in a fraction of its time.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "aac_coder", "fast", 0);
    const int opened = avcodec_open2(encoder.get(), encoder->codec, &options);
    // avcodec_open2() leaves the options it did not use in the dictionary, so it is freed here,
    // before the throw below.
    av_dict_free(&options);
    if (opened < 0)
        throw Failure(kEncodeError, "cannot start the AAC encoder for '" + path + "'");

    EncodedTrack track;
    track.path = path;
    track.sampleRate = rate;
    track.timeBase = encoder->time_base;

    // One frame may yield no packet or several, so this loops until the encoder wants more input
    // (EAGAIN) or, after the flush, has no more (EOF).
    auto drain = [&] {
        for (;;) {
            const int result = avcodec_receive_packet(encoder.get(), packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            if (result < 0)
                throw Failure(kEncodeError, "AAC encoding failed for '" + path + "'");
            AVPacket* kept = av_packet_alloc();
            if (!kept)
                throw std::bad_alloc();
            // Hands the data over without copying and leaves the shared packet blank for the next
            // round.
            av_packet_move_ref(kept, packet.get());
            track.packets.push_back(kept);
        }
    };

    // Set by avcodec_open2(), so it cannot be read earlier. With 1024, an input of 2500 samples
    // gives frames of 1024, 1024 and 452 with time stamps 0, 1024 and 2048.
    const int frameSize = encoder->frame_size;
    const bool mono = file.Channels() == 1;
    int64_t pts = 0;
    for (;;) {
        // Back to the full size each round: the allocation and any copy made by
        // av_frame_make_writable() go by this count.
        frame->nb_samples = frameSize;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = rate;
        if (!frame->buf[0]) {
            av_channel_layout_default(&frame->ch_layout, kChannels);
            if (av_frame_get_buffer(frame.get(), 0) < 0)
                throw std::bad_alloc();
        }
        // The encoder may still hold the buffer of the last frame; then this gives the frame a new
        // one. The channel pointers are therefore taken afterwards, in each round.
        if (av_frame_make_writable(frame.get()) < 0)
            throw std::bad_alloc();
        float* channels[kChannels] = {reinterpret_cast<float*>(frame->data[0]),
                                      reinterpret_cast<float*>(frame->data[1])};
        std::error_code ec;
        const int read = file.Read(channels, frameSize, ec);
        // Tested before the count, so a read error is not taken for the end of the input.
        if (ec)
            throw Failure(kBadInput, "cannot read input '" + path + "': " + ec.message());
        if (read == 0)
            break;
        if (mono)
            std::memcpy(channels[1], channels[0], size_t(read) * sizeof(float));
        frame->nb_samples = read; // only the last frame is short
        frame->pts = pts;
        pts += read;
        if (avcodec_send_frame(encoder.get(), frame.get()) < 0)
            throw Failure(kEncodeError, "AAC encoding failed for '" + path + "'");
        drain();
    }
    // A null frame starts the flush. Without it the packets for the last samples, still held in
    // the encoder, would be lost.
    if (avcodec_send_frame(encoder.get(), nullptr) < 0)
        throw Failure(kEncodeError, "AAC encoding failed for '" + path + "'");
    drain();

    // After the loop pts is the number of samples read per channel, without any padding the
    // encoder adds.
    track.frames = pts;
    track.parameters = avcodec_parameters_alloc();
    if (!track.parameters || avcodec_parameters_from_context(track.parameters, encoder.get()) < 0)
        throw std::bad_alloc();
    return track;
}

} // namespace nistem
