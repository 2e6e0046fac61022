#include "Decoder.h"

#include <tessel/RegularFile.h>
#include <tessel/tessel.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace tessel::detail {
namespace {

// Only the containers this library promises to read. Anything else that FFmpeg could open is
// refused before its demuxer runs: playlists and concatenation scripts (hls, concat, ...) would
// otherwise make a song file open further files or network addresses named inside it.
constexpr const char* kAllowedFormats = "wav,aiff,flac,mp3,mov,mp4,m4a,ogg,aac";

// A lossy stream may hold a few undecodable frames (a damaged spot in an old MP3) and still be a
// song worth keeping; a stream where more than one packet in twenty fails is damaged.
bool tooManyErrors(int64_t errors, int64_t packets) {
    return errors > 8 && errors * 20 > packets;
}

void quietenLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Only when the host program has not chosen a level of its own.
        if (av_log_get_level() == AV_LOG_INFO)
            av_log_set_level(AV_LOG_QUIET);
    });
}

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

std::error_code fromAvError(int averror, std::error_code otherwise) {
    // FFmpeg passes operating-system failures on as negated errno values; EINVAL is also what it
    // answers for "format not on whitelist", which is a format question, not a system one.
    if (averror < 0 && -averror < 4096 && averror != AVERROR(EINVAL))
        return {-averror, std::generic_category()};
    return otherwise;
}

Decoder::~Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    if (io_ != nullptr) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0)
        ::close(fd_);
    av_channel_layout_uninit(&layout_);
}

int Decoder::readInput(void* opaque, uint8_t* data, int size) {
    const int fd = static_cast<Decoder*>(opaque)->fd_;
    for (;;) {
        const ssize_t n = ::read(fd, data, size_t(size));
        if (n > 0)
            return int(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t Decoder::seekInput(void* opaque, int64_t offset, int whence) {
    const int fd = static_cast<Decoder*>(opaque)->fd_;
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    const off_t position = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : int64_t(position);
}

std::error_code Decoder::open(const std::string& path) {
    quietenLibraryLog();
    if (auto ec = openContainer(path))
        return ec;
    if (auto ec = openCodec())
        return ec;

    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_)
        return std::make_error_code(std::errc::not_enough_memory);

    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec_->codec_id);
    lossless_ = !(descriptor && (descriptor->props & AV_CODEC_PROP_LOSSY));

    // Decoding the first frame here makes a file that only looks like audio fail on Open, and
    // gives the real rate and channel count (HE-AAC doubles the rate, parametric stereo the
    // channels, compared with what the container says).
    std::error_code ec;
    if (!receive(ec))
        return ec ? ec : make_error_code(Error::NoAudio);
    sampleRate_ = frame_->sample_rate;
    channels_ = frame_->ch_layout.nb_channels;
    if (channels_ <= 0)
        return make_error_code(Error::NoChannels);
    if (sampleRate_ <= 0)
        return make_error_code(Error::InvalidSampleRate);
    if (frame_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout_, channels_);
    else if (av_channel_layout_copy(&layout_, &frame_->ch_layout) < 0)
        return std::make_error_code(std::errc::not_enough_memory);
    pending_ = true;

    const AVStream* stream = format_->streams[stream_];
    if (lengthKnown_)
        declaredLength_ = av_rescale_q(stream->duration, stream->time_base, AVRational{1, sampleRate_});

    int bits = std::max(stream->codecpar->bits_per_raw_sample, codec_->bits_per_raw_sample);
    if (bits <= 0)
        bits = av_get_exact_bits_per_sample(codec_->codec_id);
    if (bits <= 0)
        bits = 8 * av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame_->format));
    outputBits_ = (lossless_ && bits > 16) ? 24 : 16;
    return {};
}

std::error_code Decoder::openContainer(const std::string& path) {
    // A FIFO or device could make the open, or any read, wait for ever; the descriptor is checked
    // and then the only way the demuxer reaches the file.
    std::error_code ec;
    fd_ = OpenRegularFile(path, ec);
    if (fd_ < 0)
        return ec == make_error_code(Error::NotAFile) ? make_error_code(Error::UnrecognisedFormat) : ec;
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        return {errno, std::generic_category()};
    if (info.st_size == 0)
        return make_error_code(Error::EmptyFile);
    fileSize_ = info.st_size;

    if (auto headerError = checkWavHeader())
        return headerError;

    constexpr int kBufferSize = 65536;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer == nullptr)
        return std::make_error_code(std::errc::not_enough_memory);
    io_ = avio_alloc_context(buffer, kBufferSize, 0, this, &Decoder::readInput, nullptr, &Decoder::seekInput);
    if (io_ == nullptr) {
        av_free(buffer);
        return std::make_error_code(std::errc::not_enough_memory);
    }
    format_ = avformat_alloc_context();
    if (format_ == nullptr)
        return std::make_error_code(std::errc::not_enough_memory);
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVDictionary* options = nullptr;
    // Nothing but this descriptor may be opened: a demuxer that names further files or addresses
    // finds no protocol it may use.
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    av_dict_set(&options, "format_whitelist", kAllowedFormats, 0);
    // The name only serves the format probe as a hint (its extension); the data comes from io_.
    int result = avformat_open_input(&format_, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0)
        return fromAvError(result, make_error_code(Error::UnrecognisedFormat));

    result = avformat_find_stream_info(format_, nullptr);
    if (result < 0)
        return fromAvError(result, make_error_code(Error::CorruptData));

    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream_ == AVERROR_STREAM_NOT_FOUND)
        return make_error_code(Error::NoAudioStream);
    if (stream_ < 0 || !codec)
        return make_error_code(Error::UnsupportedCodec);
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (int(i) != stream_)
            format_->streams[i]->discard = AVDISCARD_ALL;

    const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
    if (parameters->ch_layout.nb_channels <= 0)
        return make_error_code(Error::NoChannels);
    if (parameters->sample_rate <= 0)
        return make_error_code(Error::InvalidSampleRate);

    codec_ = avcodec_alloc_context3(codec);
    if (!codec_)
        return std::make_error_code(std::errc::not_enough_memory);
    if (avcodec_parameters_to_context(codec_, parameters) < 0)
        return make_error_code(Error::UnsupportedCodec);
    const AVStream* stream = format_->streams[stream_];
    codec_->pkt_timebase = stream->time_base;
    // A lossless file must come out bit for bit or not at all: check the checksums a format
    // carries (FLAC frames) and stop at the first damaged frame instead of concealing it.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec_->codec_id);
    if (!(descriptor && (descriptor->props & AV_CODEC_PROP_LOSSY)))
        codec_->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
    lengthKnown_ = stream->duration != AV_NOPTS_VALUE && stream->duration > 0 &&
                   format_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    return {};
}

std::error_code Decoder::openCodec() {
    const int result = avcodec_open2(codec_, codec_->codec, nullptr);
    if (result < 0)
        return fromAvError(result, make_error_code(Error::UnsupportedCodec));
    return {};
}

// FFmpeg reads a WAV file whose data chunk is cut short as if it were complete, and it rejects
// zero channels only with a generic message; the header tells both directly.
std::error_code Decoder::checkWavHeader() const {
    std::array<unsigned char, 65536> header{};
    ssize_t length = 0;
    while (length < ssize_t(header.size())) {
        const ssize_t n = ::pread(fd_, header.data() + length, header.size() - size_t(length), off_t(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += n;
    }
    if (length < 12 || std::memcmp(header.data(), "RIFF", 4) != 0 || std::memcmp(header.data() + 8, "WAVE", 4) != 0)
        return {};

    unsigned blockAlign = 1;
    for (int64_t pos = 12; pos + 8 <= length;) {
        const unsigned char* chunk = header.data() + pos;
        const uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && pos + 8 + 14 <= length) {
            if (le16(chunk + 8 + 2) == 0)
                return make_error_code(Error::NoChannels);
            blockAlign = std::max<unsigned>(1, le16(chunk + 8 + 12));
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // 0 and 0xFFFFFFFF are what streaming writers leave when they cannot go back.
            const int64_t end = pos + 8 + int64_t(size);
            if (size != 0 && size != 0xFFFFFFFFu && end - fileSize_ >= int64_t(blockAlign))
                return make_error_code(Error::Truncated);
            return {};
        }
        pos += 8 + int64_t(size) + (size & 1);
    }
    return {};
}

const AVFrame* Decoder::next(std::error_code& ec) {
    ec.clear();
    if (pending_) {
        pending_ = false;
        return frame_;
    }
    if (ended_)
        return nullptr;
    return receive(ec);
}

const AVFrame* Decoder::receive(std::error_code& ec) {
    av_frame_unref(frame_);
    for (;;) {
        int result = avcodec_receive_frame(codec_, frame_);
        if (result == 0) {
            if (frame_->nb_samples <= 0) {
                av_frame_unref(frame_);
                continue;
            }
            if (sampleRate_ != 0 &&
                (frame_->sample_rate != sampleRate_ || frame_->ch_layout.nb_channels != channels_)) {
                ec = make_error_code(Error::FormatChangesMidway);
                return nullptr;
            }
            framesDecoded_ += frame_->nb_samples;
            return frame_;
        }
        if (result == AVERROR_EOF || (result == AVERROR(EAGAIN) && flushing_)) {
            ended_ = true;
            ec = finish();
            return nullptr;
        }
        if (result != AVERROR(EAGAIN)) {
            if ((ec = decodeError(result)))
                return nullptr;
            continue;
        }

        result = av_read_frame(format_, packet_);
        if (result == AVERROR_EOF) {
            flushing_ = true;
            avcodec_send_packet(codec_, nullptr);
            continue;
        }
        if (result < 0) {
            ec = fromAvError(result, make_error_code(Error::CorruptData));
            return nullptr;
        }
        if (packet_->stream_index != stream_) {
            av_packet_unref(packet_);
            continue;
        }
        ++packets_;
        // The demuxer marks a packet it could read only in part: the file ends inside data its
        // header promised. (Without a known length, as in a streamed WAV, a short last packet is
        // just the end.)
        if ((packet_->flags & AV_PKT_FLAG_CORRUPT) && lengthKnown_) {
            av_packet_unref(packet_);
            ec = make_error_code(Error::Truncated);
            return nullptr;
        }
        result = avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        if (result < 0 && result != AVERROR(EAGAIN) && (ec = decodeError(result)))
            return nullptr;
    }
}

std::error_code Decoder::decodeError(int averror) {
    if (averror == AVERROR(ENOMEM))
        return std::make_error_code(std::errc::not_enough_memory);
    ++errors_;
    // A lossless file either decodes exactly or is damaged; there is nothing to conceal. Failing
    // in the last bytes of a file that promised more is a truncation.
    if (lossless_ && lengthKnown_ && format_->pb && avio_feof(format_->pb))
        return make_error_code(Error::Truncated);
    if (lossless_ || tooManyErrors(errors_, packets_))
        return make_error_code(Error::CorruptData);
    return {};
}

std::error_code Decoder::finish() {
    if (framesDecoded_ == 0)
        return make_error_code(Error::NoAudio);
    if (!lossless_ && errors_ > 0 && tooManyErrors(errors_, packets_))
        return make_error_code(Error::CorruptData);
    if (declaredLength_ >= 0 && sampleRate_ > 0) {
        // Lossy streams end within a frame or two of their declared length (encoder delay and
        // padding); a shortfall of half a second means the data stops early.
        const int64_t tolerance = lossless_ ? 0 : std::max<int64_t>(8192, sampleRate_ / 2);
        if (framesDecoded_ + tolerance < declaredLength_)
            return make_error_code(Error::Truncated);
    }
    return {};
}

double Decoder::progress() const {
    if (ended_)
        return 1.0;
    if (!format_ || !format_->pb || fileSize_ <= 0)
        return 0.0;
    return std::clamp(double(avio_tell(format_->pb)) / double(fileSize_), 0.0, 1.0);
}

} // namespace tessel::detail
