/*
 * Decodes an audio file either into a WAV file, through Export(), or into the caller's float
 * buffers, through Read(). Both pull frames from one Decoder, which only moves forward, so a State
 * value records who has used it and reopen() starts over with a new one when needed.
 * SampleConverter sits between the two sides and owns the converted samples until its next
 * conversion. Export() after Read(), or the reverse, therefore begins again at the first frame.
 */
#include <tessel/tessel.h>

#include "Decoder.h"
#include "WavWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libswresample/swresample.h>
}

namespace tessel {
namespace {

using detail::Decoder;

// Converts decoded frames to one sample format with the same rate and channels. FFmpeg's own
// converter is used so that every conversion (float to integer rounding and clipping, 8-bit
// offset) is the one the `ffmpeg` program applies.
class SampleConverter {
public:
    ~SampleConverter() { swr_free(&swr_); }

    // Returns the number of frames converted into planes(); 0 with `ec` set on failure.
    int convert(const AVFrame& frame, AVSampleFormat target, const AVChannelLayout& layout, std::error_code& ec) {
        if (!swr_ || frame.format != inputFormat_ || target != outputFormat_) {
            swr_free(&swr_);
            // FFmpeg 5.1 takes the layouts as non-const but only reads them.
            auto* channelLayout = const_cast<AVChannelLayout*>(&layout);
            // Rate and layout are the same on both sides, so only the sample format changes and
            // each input frame yields one output frame.
            if (swr_alloc_set_opts2(&swr_, channelLayout, target, frame.sample_rate, channelLayout,
                                    static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr) < 0 ||
                swr_init(swr_) < 0) {
                // swr_free() also nulls the pointer, so a later call sees no converter and tries
                // the set-up again.
                swr_free(&swr_);
                ec = make_error_code(Error::UnsupportedCodec);
                return 0;
            }
            inputFormat_ = frame.format;
            outputFormat_ = target;
        }
        const int channels = layout.nb_channels;
        const bool planar = av_sample_fmt_is_planar(target);
        // Packed samples share one plane: 1152 stereo frames of 16 bits need 1152 * 2 * 2 = 4608
        // bytes. Planar output has a plane per channel: 1024 float frames need 1024 * 4 * 1 = 4096
        // bytes in each.
        const size_t planeBytes =
            size_t(frame.nb_samples) * size_t(av_get_bytes_per_sample(target)) * size_t(planar ? 1 : channels);
        const size_t planeCount = planar ? size_t(channels) : 1;
        storage_.resize(planeCount);
        pointers_.resize(planeCount);
        for (size_t p = 0; p < planeCount; ++p) {
            // Buffers only grow, which avoids allocating for each frame. Growing can move them, so
            // the pointers are taken again every time.
            if (storage_[p].size() < planeBytes)
                storage_[p].resize(planeBytes);
            pointers_[p] = storage_[p].data();
        }
        // extended_data rather than data, because data has room for only eight plane pointers and
        // planar input may have more channels.
        const int converted = swr_convert(swr_, pointers_.data(), frame.nb_samples,
                                          const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
        if (converted < 0) {
            ec = make_error_code(Error::CorruptData);
            return 0;
        }
        return converted;
    }

    // Valid until the next convert(), which overwrites or moves the buffer.
    const uint8_t* plane(size_t p) const { return pointers_[p]; }

private:
    SwrContext* swr_ = nullptr;
    int inputFormat_ = -1;
    AVSampleFormat outputFormat_ = AV_SAMPLE_FMT_NONE;
    std::vector<std::vector<uint8_t>> storage_;
    std::vector<uint8_t*> pointers_;
};

// Returns 0 when the layout cannot be expressed in WAV speaker bits. Plain stereo, front left and
// front right, gives 0x3.
uint32_t wavChannelMask(const AVChannelLayout& layout) {
    // The WAV speaker bits are FFmpeg's first 18 native channel bits.
    if (layout.order != AV_CHANNEL_ORDER_NATIVE || layout.u.mask >= (1ull << 18))
        return 0;
    return uint32_t(layout.u.mask);
}

// Swaps the bytes of each sample in place on a big-endian machine, and does nothing on a
// little-endian one.
template <class T> void toLittleEndian(T* samples, size_t count) {
    if constexpr (std::endian::native == std::endian::big)
        for (size_t i = 0; i < count; ++i)
            for (size_t b = 0; b < sizeof(T) / 2; ++b)
                std::swap(reinterpret_cast<unsigned char*>(&samples[i])[b],
                          reinterpret_cast<unsigned char*>(&samples[i])[sizeof(T) - 1 - b]);
}

} // namespace

// Closed has no decoder. Fresh has one from which no frame has been taken yet, Reading one that
// Read() is working through, and Consumed one that Export() has used and that must be replaced
// before the next use.
enum class State { Closed, Fresh, Reading, Consumed };

struct File::Impl {
    std::string path;
    std::unique_ptr<Decoder> decoder;
    State state = State::Closed;

    SampleConverter converter;
    std::vector<unsigned char> packed; // 24-bit output
    // Read(): the converted frame not yet handed out
    int readOffset = 0;
    // Frames from readOffset up to readCount in the converter's planes are still owed to the
    // caller; equal values mean that a new frame is needed.
    int readCount = 0;
    int64_t framesRead = 0;

    // On failure the decoder is dropped, so IsOpen() turns false and later calls report NotOpen
    // until Open() succeeds.
    std::error_code reopen() {
        decoder = std::make_unique<Decoder>();
        readOffset = readCount = 0;
        framesRead = 0;
        if (auto ec = decoder->open(path)) {
            decoder.reset();
            state = State::Closed;
            return ec;
        }
        state = State::Fresh;
        return {};
    }
};

File::File() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
File::~File() = default;
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;

void File::Open(const std::string& path, std::error_code& ec) {
    impl_->path = path;
    ec = impl_->reopen();
}

bool File::IsOpen() const noexcept {
    // A moved-from File has no Impl, so the pointer is tested before the decoder. The accessors
    // below rely on this and return 0, or -1 for the declared length, when nothing is open.
    return impl_ && impl_->decoder != nullptr;
}
int File::SampleRate() const noexcept {
    return IsOpen() ? impl_->decoder->sampleRate() : 0;
}
int File::Channels() const noexcept {
    return IsOpen() ? impl_->decoder->channels() : 0;
}
int File::BitsPerSample() const noexcept {
    return IsOpen() ? impl_->decoder->outputBits() : 0;
}
int64_t File::DeclaredLength() const noexcept {
    return IsOpen() ? impl_->decoder->declaredLength() : -1;
}
int64_t File::FramesRead() const noexcept {
    return IsOpen() ? impl_->framesRead : 0;
}

void File::Export(const std::string& destination, Format format, std::error_code& ec) {
    Export(destination, format, ec, ProgressCallback{});
}

void File::Export(const std::string& destination, Format format, std::error_code& ec,
                  const ProgressCallback& progress) {
    ec.clear();
    Impl& impl = *impl_;
    if (!IsOpen()) {
        ec = make_error_code(Error::NotOpen);
        return;
    }
    if (format != Format::Wav) {
        ec = make_error_code(Error::UnsupportedOutput);
        return;
    }
    // A Fresh decoder is used as it is, which saves opening the file twice for the usual Open()
    // and Export().
    if (impl.state != State::Fresh)
        if ((ec = impl.reopen()))
            return;
    impl.state = State::Consumed; // whatever happens below, the next use starts over

    Decoder& decoder = *impl.decoder;
    const int channels = decoder.channels();
    const int bits = decoder.outputBits();
    detail::WavWriter writer;
    if ((ec = writer.create(destination, decoder.sampleRate(), channels, bits, wavChannelMask(decoder.layout()))))
        return;

    // FFmpeg has no 24-bit sample format, so 24-bit output is converted to 32 bits and packed
    // below.
    const AVSampleFormat target = bits == 24 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    double reported = 0.0;
    while (const AVFrame* frame = decoder.next(ec)) {
        const size_t samples = size_t(frame->nb_samples) * size_t(channels);
        const void* data = nullptr;
        size_t bytes = 0;
        // Interleaved 16-bit frames skip the converter. Planar ones have a different format value
        // and go through it, as do all frames on a big-endian machine, where the bytes have to be
        // swapped in a buffer of our own.
        if (frame->format == target && target == AV_SAMPLE_FMT_S16 && std::endian::native == std::endian::little) {
            data = frame->data[0]; // already what the file holds
            bytes = samples * 2;
        } else {
            const int converted = impl.converter.convert(*frame, target, decoder.layout(), ec);
            if (ec)
                return;
            const size_t count = size_t(converted) * size_t(channels);
            if (target == AV_SAMPLE_FMT_S16) {
                auto* s16 = reinterpret_cast<int16_t*>(const_cast<uint8_t*>(impl.converter.plane(0)));
                toLittleEndian(s16, count);
                data = s16;
                bytes = count * 2;
            } else {
                // 24-bit keeps the top three bytes of each 32-bit sample, as FFmpeg's 24-bit PCM
                // writer does.
                const auto* s32 = reinterpret_cast<const int32_t*>(impl.converter.plane(0));
                impl.packed.resize(count * 3);
                unsigned char* out = impl.packed.data();
                for (size_t i = 0; i < count; ++i) {
                    // 0x12345678 is stored as 56 34 12, lowest byte first, and the 78 is dropped.
                    // The unsigned copy keeps the sign bit out of the shifts.
                    const uint32_t v = uint32_t(s32[i]);
                    out[3 * i] = static_cast<unsigned char>(v >> 8);
                    out[3 * i + 1] = static_cast<unsigned char>(v >> 16);
                    out[3 * i + 2] = static_cast<unsigned char>(v >> 24);
                }
                data = out;
                bytes = count * 3;
            }
        }
        if ((ec = writer.write(data, bytes)))
            return;
        if (progress) {
            const double done = decoder.progress();
            // Calls come at least one percent of the input apart, so the last may fall short of
            // 1.0. A callback that returns false cancels the export.
            if (done - reported >= 0.01) {
                reported = done;
                if (!progress(done)) {
                    ec = make_error_code(Error::Cancelled);
                    return;
                }
            }
        }
    }
    // next() returns nullptr for an error as well as for the end, so `ec` decides whether the file
    // may be committed.
    if (ec)
        return;
    ec = writer.commit();
}

// Fills up to maxFrames frames per channel and returns the number written; fewer means the stream
// has ended. An error returns 0 and leaves framesRead unchanged, even if part of the buffers was
// filled.
int File::Read(float* const* channels, int maxFrames, std::error_code& ec) {
    ec.clear();
    Impl& impl = *impl_;
    if (!IsOpen()) {
        ec = make_error_code(Error::NotOpen);
        return 0;
    }
    if (impl.state == State::Consumed)
        if ((ec = impl.reopen()))
            return 0;
    impl.state = State::Reading;

    Decoder& decoder = *impl.decoder;
    const int channelCount = decoder.channels();
    int written = 0;
    while (written < maxFrames) {
        // Leftovers go out before another frame is decoded. With maxFrames 1000 and a frame of
        // 1152, the first call copies 1000 and the next starts with the remaining 152.
        if (impl.readOffset < impl.readCount) {
            const int n = std::min(maxFrames - written, impl.readCount - impl.readOffset);
            for (int c = 0; c < channelCount; ++c) {
                const auto* plane = reinterpret_cast<const float*>(impl.converter.plane(size_t(c)));
                std::memcpy(channels[c] + written, plane + impl.readOffset, size_t(n) * sizeof(float));
            }
            impl.readOffset += n;
            written += n;
            continue;
        }
        const AVFrame* frame = decoder.next(ec);
        if (ec)
            return 0;
        if (!frame)
            break;
        impl.readCount = impl.converter.convert(*frame, AV_SAMPLE_FMT_FLTP, decoder.layout(), ec);
        impl.readOffset = 0;
        if (ec)
            return 0;
    }
    impl.framesRead += written;
    return written;
}

} // namespace tessel
