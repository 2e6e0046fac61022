/*
 * Builds a WAV file under a temporary name and renames it to the destination at the end. create
 * opens the temporary file and puts a placeholder header at the front of the buffer, write appends
 * sample bytes and flushes whenever the buffer fills, and commit overwrites the header with the
 * final sizes before the rename. The header must therefore have the same length both times, which
 * holds because the format fields do not change in between. A non-negative fd_ marks an open file,
 * and a non-empty temporary_ a file that discard still has to remove.
 */
#include "WavWriter.h"

#include <tessel/tessel.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace tessel::detail {
namespace {

constexpr size_t kBufferSize = 1 << 20;

void put16(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
void putTag(std::vector<unsigned char>& out, const char* tag) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(tag[i]));
}

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::error_code writeAll(int fd, const unsigned char* data, size_t bytes, off_t offset = -1) {
    while (bytes > 0) {
        // A negative offset writes at the file position, any other at that place in the file.
        // Either call may write less than asked, so the loop goes on with the rest.
        const ssize_t n = offset < 0 ? ::write(fd, data, bytes) : ::pwrite(fd, data, bytes, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        data += n;
        bytes -= size_t(n);
        if (offset >= 0)
            offset += n;
    }
    return {};
}

} // namespace

WavWriter::~WavWriter() {
    discard();
}

void WavWriter::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

std::error_code WavWriter::create(const std::string& destination, int sampleRate, int channels, int bits,
                                  uint32_t channelMask) {
    discard();
    destination_ = destination;
    sampleRate_ = sampleRate;
    channels_ = channels;
    bits_ = bits;
    channelMask_ = channelMask;
    dataBytes_ = 0;
    used_ = 0;

    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tessel-%08x", unsigned(random()));
        std::string name = destination + suffix;
        // 0666 lets the umask decide, as for any file the user creates.
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temporary_ = std::move(name);
            break;
        }
        // Only a name collision is worth another random suffix; O_EXCL makes open fail rather than
        // reuse an existing file.
        if (errno != EEXIST)
            return lastError();
    }
    if (fd_ < 0)
        return std::make_error_code(std::errc::file_exists);

    buffer_.resize(kBufferSize);
    const auto placeholder = header();
    std::memcpy(buffer_.data(), placeholder.data(), placeholder.size());
    used_ = placeholder.size();
    return {};
}

std::vector<unsigned char> WavWriter::header() const {
    // WAVE_FORMAT_EXTENSIBLE where plain PCM is ambiguous (more than two channels or more than
    // 16 bits), as other writers and readers expect.
    const bool extensible = channels_ > 2 || bits_ > 16;
    const uint32_t blockAlign = uint32_t(channels_) * uint32_t(bits_ / 8);
    const uint32_t fmtSize = extensible ? 40 : 16;
    const uint32_t pad = uint32_t(dataBytes_ & 1);
    // The RIFF size leaves out its own 8-byte chunk header but counts the pad byte. Three data
    // bytes of mono 24-bit sound give 4 + 48 + 8 + 3 + 1 = 64, in a file of 72 bytes.
    const uint32_t riffSize = uint32_t(4 + (8 + fmtSize) + (8 + dataBytes_ + pad));

    std::vector<unsigned char> out;
    putTag(out, "RIFF");
    put32(out, riffSize);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, fmtSize);
    put16(out, extensible ? 0xFFFE : 1);
    put16(out, uint32_t(channels_));
    put32(out, uint32_t(sampleRate_));
    put32(out, uint32_t(sampleRate_) * blockAlign);
    put16(out, blockAlign);
    put16(out, uint32_t(bits_));
    if (extensible) {
        static const unsigned char pcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        // The extension holds 22 bytes: 2 for the valid bits, 4 for the mask and 16 for the GUID.
        // With this 2-byte length and the 16 basic bytes that makes the 40 of fmtSize.
        put16(out, 22);
        put16(out, uint32_t(bits_));
        put32(out, channelMask_);
        for (unsigned char byte : pcmGuid)
            out.push_back(byte);
    }
    putTag(out, "data");
    put32(out, uint32_t(dataBytes_));
    return out;
}

std::error_code WavWriter::write(const void* data, size_t bytes) {
    if (fd_ < 0)
        return make_error_code(Error::NotOpen);
    // Everything but the data must fit in the RIFF size too: 4 + 8 + 40 + 8 + a pad byte.
    constexpr uint64_t kMaxData = 0xFFFFFFFFull - 61;
    if (dataBytes_ + bytes > kMaxData)
        return make_error_code(Error::OutputTooLarge);
    dataBytes_ += bytes;

    const auto* in = static_cast<const unsigned char*>(data);
    while (bytes > 0) {
        // A full buffer is flushed before the loop comes round, so there is room here and n is not
        // 0.
        const size_t n = std::min(bytes, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, in, n);
        used_ += n;
        in += n;
        bytes -= n;
        if (used_ == buffer_.size())
            if (auto ec = flush())
                return ec;
    }
    return {};
}

std::error_code WavWriter::flush() {
    auto ec = writeAll(fd_, buffer_.data(), used_);
    used_ = 0;
    return ec;
}

std::error_code WavWriter::commit() {
    if (fd_ < 0)
        return make_error_code(Error::NotOpen);
    // write counts the pad byte in dataBytes_; taking it off again makes the count odd, so
    // header() records the true data length and still adds the pad to the RIFF size.
    if (dataBytes_ & 1) {
        const unsigned char pad = 0;
        if (auto ec = write(&pad, 1))
            return ec;
        --dataBytes_; // the pad byte follows the data chunk but is not part of it
    }
    if (auto ec = flush())
        return ec;
    const auto finalHeader = header();
    if (auto ec = writeAll(fd_, finalHeader.data(), finalHeader.size(), 0))
        return ec;
    const int fd = fd_;
    // Cleared before the close, so discard cannot close the descriptor a second time if close
    // reports an error. temporary_ stays set until the rename succeeds, so after either failure
    // discard removes the file.
    fd_ = -1;
    if (::close(fd) != 0)
        return lastError();
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0)
        return lastError();
    temporary_.clear();
    return {};
}

} // namespace tessel::detail
