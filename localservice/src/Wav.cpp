/*
 * Reads mono or stereo WAV files into planar float samples and writes 32-bit float WAV files. On
 * the way in, parse() walks the chunks through a WavHandle and fills a WavInfo; WavSource keeps
 * both, and its read() turns frame numbers into file offsets and converts the bytes with
 * sampleAt(). On the way out, FloatWavSink puts a complete header into a temporary file, write()
 * appends samples, and finish() renames the file to its final path. The header comes first, so the
 * frame count must be known up front and the writes must add up to it before finish().
 */
#include "Wav.h"

#include "Util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace localservice {

namespace {

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
// With this tag the real format code sits in the first two bytes of the sub-format identifier, so
// parse() swaps it in before choosing between PCM and float.
constexpr std::uint16_t formatExtensible = 0xfffe;
// The tail shared by the KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT identifiers.
constexpr std::array<unsigned char, 14> subFormatTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                      0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

} // namespace

// Owns the descriptor of one open file. Reads name their offset, so no file position is shared
// between calls. Copying is deleted because two owners would close the same descriptor.
class WavHandle {
public:
    explicit WavHandle(const std::filesystem::path& path) : name(path.filename().string()) {
        // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            throw WavError(name + ": cannot be opened");
        struct stat info {};
        // The type is asked of the open descriptor, not the path, so the answer is about the very
        // file that is read later. A throwing constructor runs no destructor, hence the explicit
        // close.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            throw WavError(name + ": not a regular file");
        }
        size = static_cast<std::uint64_t>(info.st_size);
    }
    ~WavHandle() { ::close(fd); }
    WavHandle(const WavHandle&) = delete;
    WavHandle& operator=(const WavHandle&) = delete;

    // Fills the whole buffer or throws. pread may return fewer bytes than asked, so the loop moves
    // on by what came; an interrupted call is repeated, and reaching the end of the file early
    // counts as an error.
    void readAt(std::uint64_t offset, void* buffer, std::size_t count) const {
        auto* out = static_cast<char*>(buffer);
        while (count > 0) {
            const ssize_t n = ::pread(fd, out, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw WavError(name + ": cannot be read");
            out += n;
            offset += static_cast<std::uint64_t>(n);
            count -= static_cast<std::size_t>(n);
        }
    }

    std::string name;
    // Taken once at opening; parse() holds chunk sizes against this value.
    std::uint64_t size = 0;

private:
    int fd = -1;
};

namespace {

// Builds the value by shifts, so it needs no alignment and does not depend on the host's byte
// order: the bytes 0x44 0xac give 0xac44, which is 44100.
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
    // Each byte is widened to unsigned before its shift; a byte of 0x80 or more promoted to int
    // and shifted by 24 would run into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Collects the format and data chunks in whichever order they come, skips other chunks and stops
// once both are found. The format is judged after the walk, so nothing is returned until codes,
// widths, channels, rate and block size agree.
WavInfo parse(const WavHandle& file) {
    const std::string& name = file.name;
    unsigned char header[12];
    if (file.size < 12)
        throw WavError(name + ": too short for a WAV file");
    file.readAt(0, header, 12);
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        throw WavError(name + ": not a RIFF/WAVE file");

    WavInfo info;
    bool haveFormat = false;
    bool haveData = false;
    int blockAlign = 0;
    std::uint16_t format = 0;
    std::uint64_t position = 12;
    // Every chunk takes at least 8 bytes, so the file's size bounds the walk; the count stops a
    // file of millions of empty chunks early.
    for (int chunks = 0; position + 8 <= file.size && chunks < 4096 && !(haveFormat && haveData); ++chunks) {
        unsigned char chunk[8];
        file.readAt(position, chunk, 8);
        const std::uint64_t chunkSize = le32(chunk + 4);
        const std::uint64_t body = position + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunkSize < 16 || body + chunkSize > file.size)
                throw WavError(name + ": damaged format chunk");
            // At most 40 bytes are read, the length of the extensible layout; anything beyond that
            // in a longer chunk is ignored.
            unsigned char fmt[40] = {};
            file.readAt(body, fmt, static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, 40)));
            format = le16(fmt);
            info.channels = le16(fmt + 2);
            info.sampleRate = le32(fmt + 4);
            blockAlign = le16(fmt + 12);
            info.bitsPerSample = le16(fmt + 14);
            if (format == formatExtensible) {
                if (chunkSize < 40)
                    throw WavError(name + ": damaged extensible format chunk");
                // Bytes 24 and 25 hold the format code, and bytes 26 to 39 must equal the fixed
                // tail for that code to mean PCM or float.
                if (std::memcmp(fmt + 26, subFormatTail.data(), subFormatTail.size()) != 0)
                    throw WavError(name + ": unsupported sample format");
                format = le16(fmt + 24);
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            info.dataOffset = body;
            // Writers that stream leave the size at 0xffffffff, and a cut file holds less than its
            // header says: take what the file holds.
            info.dataBytes = std::min<std::uint64_t>(chunkSize, file.size - body);
            haveData = true;
        }
        // Chunks start at even offsets and the padding byte is not part of the stated size: a
        // 5-byte body at offset 20 puts the next chunk at 26. The sum is 64-bit, so a size of
        // 0xffffffff moves past the end of a small file instead of wrapping.
        position = body + chunkSize + (chunkSize & 1);
    }
    if (!haveFormat)
        throw WavError(name + ": no format chunk");
    if (!haveData)
        throw WavError(name + ": no data chunk");
    if (format == formatPcm) {
        if (info.bitsPerSample != 8 && info.bitsPerSample != 16 && info.bitsPerSample != 24 && info.bitsPerSample != 32)
            throw WavError(name + ": " + std::to_string(info.bitsPerSample) + "-bit PCM is not supported");
    } else if (format == formatFloat) {
        if (info.bitsPerSample != 32 && info.bitsPerSample != 64)
            throw WavError(name + ": " + std::to_string(info.bitsPerSample) + "-bit float is not supported");
        info.isFloat = true;
    } else {
        throw WavError(name + ": sample format " + std::to_string(format) + " is not supported");
    }
    if (info.channels != 1 && info.channels != 2)
        throw WavError(name + ": " + std::to_string(info.channels) + " channels (only mono and stereo are separated)");
    if (info.sampleRate < 8000 || info.sampleRate > 384000)
        throw WavError(name + ": sample rate " + std::to_string(info.sampleRate) + " Hz is out of range");
    // For 16-bit stereo this asks for 2 * 16 / 8 = 4. With the widths and channels accepted above
    // the result is at least 1, so the division below never has a zero divisor.
    if (blockAlign != info.channels * info.bitsPerSample / 8)
        throw WavError(name + ": inconsistent block size");
    // Integer division drops an incomplete last frame: 1003 bytes in blocks of 4 give 250 frames.
    info.frames = info.dataBytes / static_cast<std::uint64_t>(blockAlign);
    return info;
}

// Converts one little-endian sample. Integer formats are divided by half their range, which maps
// them to -1..1; float samples pass through unscaled and may lie outside it. The width must be one
// that parse() accepted, since any other would be read as a 64-bit float.
float sampleAt(const unsigned char* p, const WavInfo& info) {
    switch (info.bitsPerSample) {
    case 8:
        // 8-bit PCM is unsigned around 128: 0 becomes -1, 128 becomes 0.
        return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 16:
        return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
    case 24: {
        std::int32_t v = static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
        // Extends the sign of the 24-bit value: 0xffffff is 16777215, and taking off 16777216
        // leaves -1.
        if ((v & 0x800000) != 0)
            v -= 0x1000000;
        return static_cast<float>(v) / 8388608.0f;
    }
    case 32:
        if (info.isFloat) {
            const std::uint32_t bits = le32(p);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(p))) / 2147483648.0);
    default: { // 64-bit float
        const std::uint64_t bits =
            static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return static_cast<float>(value);
    }
    }
}

} // namespace

WavInfo readWavInfo(const std::filesystem::path& path) {
    const WavHandle file(path);
    return parse(file);
}

WavSource::WavSource(const std::filesystem::path& path) : file_(std::make_unique<WavHandle>(path)) {
    info_ = parse(*file_);
}

// Defined here because the header only forward-declares WavHandle, and unique_ptr needs the
// complete type to delete it.
WavSource::~WavSource() = default;

// Replaces the contents of out with count frames starting at first, split into one array per
// channel. If it throws midway, out is already resized and may be partly filled.
void WavSource::read(std::size_t first, std::size_t count, separation::Audio& out) {
    // Written as a subtraction because first + count could overflow; the first test ensures that
    // frames - first does not.
    if (first > info_.frames || count > info_.frames - first)
        throw WavError(file_->name + ": read past its end");
    out.sampleRate = info_.sampleRate;
    out.channels.resize(static_cast<std::size_t>(info_.channels));
    for (auto& channel : out.channels)
        channel.resize(count);
    const std::size_t frameBytes = static_cast<std::size_t>(info_.channels * info_.bitsPerSample / 8);
    const std::size_t sampleBytes = static_cast<std::size_t>(info_.bitsPerSample / 8);
    // The byte buffer holds 8192 frames however long the request is: 131072 bytes for 64-bit
    // stereo.
    std::vector<unsigned char> block(frameBytes * 8192);
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min<std::size_t>(8192, count - done);
        // With data at offset 44 and 4-byte frames, frame 1000 starts at 44 + 1000 * 4 = 4044.
        file_->readAt(info_.dataOffset + (first + done) * frameBytes, block.data(), n * frameBytes);
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < info_.channels; ++c) {
                const float value =
                    sampleAt(block.data() + i * frameBytes + static_cast<std::size_t>(c) * sampleBytes, info_);
                // Integer samples are finite by construction, so this can only trip on float
                // files.
                if (!std::isfinite(value))
                    throw WavError(file_->name + ": holds samples that are not finite numbers");
                out.channels[static_cast<std::size_t>(c)][done + i] = value;
            }
        }
        done += n;
    }
}

separation::Audio readWav(const std::filesystem::path& path) {
    WavSource source(path);
    separation::Audio audio;
    source.read(0, source.frameCount(), audio);
    return audio;
}

// Checks the limits, then creates the temporary file and writes the header with its final sizes,
// so nothing has to be patched later.
FloatWavSink::FloatWavSink(const std::filesystem::path& path, double sampleRate, std::size_t channels,
                           std::uint64_t frames)
    : path_(path), temporary_(temporarySibling(path)), channels_(channels), frames_(frames) {
    if (channels == 0 || channels > 2)
        throw WavError("cannot write " + std::to_string(channels) + " channels");
    const std::uint64_t dataBytes = frames * channels * 4;
    // The header takes 58 bytes, and the sizes stored in it are 32-bit fields.
    if (dataBytes + 58 > std::numeric_limits<std::uint32_t>::max())
        throw WavError("the result is too long for a WAV file");
    const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate));

    std::string header;
    header += "RIFF";
    // The RIFF size leaves out its own 8-byte tag and size, so it is 58 - 8 = 50 plus the samples.
    put32(header, static_cast<std::uint32_t>(50 + dataBytes));
    header += "WAVEfmt ";
    // 16 bytes of basic format fields plus the 2-byte extension length, written as 0 below.
    put32(header, 18);
    put16(header, formatFloat);
    put16(header, static_cast<std::uint16_t>(channels));
    put32(header, rate);
    // Bytes per second: 44100 Hz stereo gives 44100 * 2 * 4 = 352800.
    put32(header, static_cast<std::uint32_t>(rate * channels * 4));
    put16(header, static_cast<std::uint16_t>(channels * 4));
    put16(header, 32);
    put16(header, 0);
    header += "fact";
    put32(header, 4);
    put32(header, static_cast<std::uint32_t>(frames));
    header += "data";
    put32(header, static_cast<std::uint32_t>(dataBytes));

    // O_EXCL refuses a name that already exists, so another file is never overwritten, and mode
    // 0600 limits access to the owner.
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        throw WavError("cannot create " + temporary_.string());
    try {
        writeAll(header.data(), header.size());
    } catch (...) {
        ::close(fd_);
        ::unlink(temporary_.c_str());
        // The destructor does not run for an object whose constructor throws, so the file is
        // closed and removed here first.
        throw;
    }
}

// A descriptor still open means finish() did not get as far as closing it, so the partial file is
// discarded.
FloatWavSink::~FloatWavSink() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temporary_.c_str());
    }
}

void FloatWavSink::writeAll(const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd_, data, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw WavError("cannot write " + temporary_.string() + ": " + std::strerror(errno));
        data += n;
        count -= static_cast<std::size_t>(n);
    }
}

// Appends a chunk, interleaving its planar channels into blocks of up to 8192 frames. The channel
// count must match the header, and chunks may be of any length within the announced total.
void FloatWavSink::write(const separation::Audio& audio) {
    if (fd_ < 0)
        throw WavError("cannot write " + path_.string() + ": already finished");
    const std::uint64_t frames = audio.frameCount();
    // written_ never exceeds frames_ thanks to this check, so the subtraction cannot wrap.
    if (audio.channelCount() != channels_ || frames > frames_ - written_)
        throw WavError("cannot write " + path_.string() + ": more audio than announced");
    std::vector<char> block;
    block.reserve(8192 * channels_ * 4);
    for (std::uint64_t frame = 0; frame < frames;) {
        const std::uint64_t count = std::min<std::uint64_t>(8192, frames - frame);
        block.clear();
        for (std::uint64_t i = 0; i < count; ++i) {
            for (std::uint64_t c = 0; c < channels_; ++c) {
                std::uint32_t bits;
                // Copying the bits keeps the sample exactly, and the shifts below store them low
                // byte first on any host.
                std::memcpy(&bits, &audio.channels[c][frame + i], sizeof bits);
                for (int b = 0; b < 4; ++b)
                    block.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
            }
        }
        writeAll(block.data(), block.size());
        frame += count;
    }
    written_ += frames;
}

void FloatWavSink::finish() {
    if (fd_ < 0)
        throw WavError("cannot write " + path_.string() + ": already finished");
    if (written_ != frames_)
        throw WavError("cannot write " + path_.string() + ": less audio than announced");
    // Data is flushed before the rename, so the final name is not given to samples that have yet
    // to reach the disk. A throw up to here leaves the descriptor open, and the destructor cleans
    // up.
    if (::fsync(fd_) != 0)
        throw WavError("cannot write " + temporary_.string());
    ::close(fd_);
    // Marks the sink as finished before the rename, so the destructor does not close the
    // descriptor again; a failed rename must therefore remove the temporary file itself.
    fd_ = -1;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        ::unlink(temporary_.c_str());
        throw WavError("cannot write " + path_.string());
    }
}

void writeFloatWav(const std::filesystem::path& path, const separation::Audio& audio) {
    FloatWavSink sink(path, audio.sampleRate, audio.channelCount(), audio.frameCount());
    sink.write(audio);
    sink.finish();
}

} // namespace localservice
