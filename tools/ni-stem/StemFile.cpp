/*
 * Turns encoded tracks into the finished MP4 in two passes over two file descriptors. The first
 * drives FFmpeg's MP4 muxer through a custom I/O context, taking packets from the tracks in short
 * turns. The second parses the boxes of that file, builds a new moov holding the metadata and
 * copies the other boxes around it, correcting the chunk offsets. The first pass must be complete
 * before the second begins, because box sizes are final only after the trailer. Reads and writes
 * name their position, so the descriptors' own offsets play no part.
 */
#include "StemFile.h"

#include "Failure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace nistem {
namespace {

std::string errorText(int error) {
    return std::strerror(error);
}

[[noreturn]] void outputFailure(int error) {
    throw Failure(kBadOutput, "cannot write the stem file: " + errorText(error));
}

[[noreturn]] void malformed(const char* what) {
    throw Failure(kEncodeError, std::string("the MP4 muxer wrote an unexpected file: ") + what);
}

// --- plain file I/O -----------------------------------------------------------------------------

void writeAt(int fd, const uint8_t* data, size_t size, int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            outputFailure(errno);
        }
        data += n;
        size -= size_t(n);
        offset += n;
    }
}

void readAt(int fd, uint8_t* data, size_t size, int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            outputFailure(errno);
        // pread gives 0 here only at the end of the file. Without this test the loop would never
        // end on a file shorter than its boxes claim.
        if (n == 0)
            malformed("a box runs past the end of the file");
        data += n;
        size -= size_t(n);
        offset += n;
    }
}

// --- muxing ---------------------------------------------------------------------------------

struct FdSink {
    int fd;
    int64_t position = 0;
    // Furthest end of a completed write. It exceeds position once the muxer has gone back to fill
    // in a size, and it is the base for SEEK_END.
    int64_t size = 0;
    // The errno of a failed write, kept so that mux() can report the cause; 0 means none.
    int error = 0;
};

int sinkWrite(void* opaque, uint8_t* data, int size) {
    auto& sink = *static_cast<FdSink*>(opaque);
    size_t left = size_t(size);
    while (left > 0) {
        const ssize_t n = ::pwrite(sink.fd, data, left, sink.position);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            sink.error = errno;
            return AVERROR(errno);
        }
        data += n;
        left -= size_t(n);
        sink.position += n;
    }
    sink.size = std::max(sink.size, sink.position);
    return size;
}

int64_t sinkSeek(void* opaque, int64_t offset, int whence) {
    auto& sink = *static_cast<FdSink*>(opaque);
    // AVSEEK_FORCE is a flag that may be combined with whence, so it is masked off first.
    // AVSEEK_SIZE asks for the size and must leave the position alone.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return sink.size;
    case SEEK_SET:
        sink.position = offset;
        return offset;
    case SEEK_CUR:
        return sink.position += offset;
    case SEEK_END:
        return sink.position = sink.size + offset;
    }
    return AVERROR(EINVAL);
}

// Writes the tracks as one MP4 to fd. The packets stay owned by their tracks, but their timestamps
// and stream index are changed in place, so a set of tracks can go through here only once.
void mux(std::vector<EncodedTrack>& tracks, int fd) {
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "mp4", nullptr) < 0 || !format)
        throw Failure(kEncodeError, "this FFmpeg has no MP4 muxer");
    FdSink sink{fd};
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, kBufferSize, 1, &sink, nullptr, sinkWrite, sinkSeek) : nullptr;
    // FFmpeg may have replaced the buffer it was given, so the one to free is io->buffer. The
    // local pointer is freed only when no context took it over. avformat_free_context leaves a
    // custom pb to its creator.
    auto cleanup = [&] {
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        } else {
            av_free(buffer);
        }
        avformat_free_context(format);
    };
    // Does not return. A recorded write error wins over the given text, so a full disk is reported
    // as bad output and not as an encoding failure.
    auto fail = [&](const std::string& what) {
        const int error = sink.error;
        cleanup();
        if (error)
            outputFailure(error);
        throw Failure(kEncodeError, what);
    };
    if (!io)
        fail("out of memory");
    format->pb = io;

    for (size_t i = 0; i < tracks.size(); ++i) {
        AVStream* stream = avformat_new_stream(format, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, tracks[i].parameters) < 0)
            fail("out of memory");
        stream->time_base = tracks[i].timeBase;
        // An ordinary player plays the default (enabled) track: the mix.
        stream->disposition = i == 0 ? AV_DISPOSITION_DEFAULT : 0;
    }
    if (avformat_write_header(format, nullptr) < 0)
        fail("cannot start the MP4 file");

    // Half a second of each track in turn: chunks long enough to read efficiently, close enough
    // together that a player streaming all five tracks seeks little.
    std::vector<size_t> next(tracks.size(), 0);
    // Counted in ticks of the track's time base. At 44100 Hz the window is 22050, so the first
    // round takes packets with dts below 22050 and the next those below 44100. The lower bound of
    // 1 keeps end growing.
    const int64_t window = tracks.empty() ? 1 : std::max(1, tracks[0].sampleRate / 2);
    for (int64_t end = window;; end += window) {
        bool more = false;
        for (size_t i = 0; i < tracks.size(); ++i) {
            auto& packets = tracks[i].packets;
            // The test needs dts in the track's own time base, so it comes before the rescaling to
            // the base that avformat_write_header settled on for the stream.
            while (next[i] < packets.size() && packets[next[i]]->dts < end) {
                AVPacket* packet = packets[next[i]++];
                packet->stream_index = int(i);
                av_packet_rescale_ts(packet, tracks[i].timeBase, format->streams[i]->time_base);
                // av_write_frame does not reorder between streams, unlike
                // av_interleaved_write_frame, so the order of these calls decides how the chunks
                // lie in the file.
                if (av_write_frame(format, packet) < 0)
                    fail("cannot write the MP4 file");
            }
            more = more || next[i] < packets.size();
        }
        if (!more)
            break;
    }
    if (av_write_trailer(format) < 0)
        fail("cannot finish the MP4 file");
    // avio_flush returns nothing, so a failure to write the last buffered bytes is looked up in
    // sink.error.
    avio_flush(io);
    if (sink.error)
        fail("cannot write the MP4 file");
    cleanup();
}

// --- box rewrite ------------------------------------------------------------------------------

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint64_t be64(const uint8_t* p) {
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}
void putBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
    // resize and copy rather than insert: GCC 12 warns falsely about vector::insert here
    const size_t start = out.size();
    out.resize(start + size);
    if (size)
        std::memcpy(out.data() + start, data, size);
}
void putTag(std::vector<uint8_t>& out, const char* tag) {
    putBytes(out, tag, 4);
}
void set32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}
void set64(uint8_t* p, uint64_t v) {
    set32(p, uint32_t(v >> 32));
    set32(p + 4, uint32_t(v));
}

struct BoxHeader {
    char type[5] = {};
    uint64_t size = 0;   // whole box
    uint32_t header = 0; // 8, or 16 with a 64-bit size
};

// Reads the header at p, where available counts the bytes left in the parent. A 32-bit size of 1
// means the real size follows in 64 bits, and 0 means the box runs to the end of the parent. The
// result is at least as long as its header, so a loop that steps by size moves forward each time.
BoxHeader parseHeader(const uint8_t* p, uint64_t available) {
    if (available < 8)
        malformed("a box header is cut short");
    BoxHeader box;
    std::memcpy(box.type, p + 4, 4);
    box.size = be32(p);
    box.header = 8;
    if (box.size == 1) {
        if (available < 16)
            malformed("a box header is cut short");
        box.size = be64(p + 8);
        box.header = 16;
    } else if (box.size == 0) {
        box.size = available;
    }
    if (box.size < box.header || box.size > available)
        malformed("a box size does not fit its parent");
    return box;
}

struct TopBox {
    BoxHeader box;
    int64_t oldOffset = 0;
    int64_t newOffset = 0;
};

struct Rewrite {
    const std::vector<TopBox>* layout = nullptr;
    const std::string* metadata = nullptr;
    int trackIndex = 0;

    // Where a byte of the old file lies in the new one.
    uint64_t moved(uint64_t offset) const {
        // With an ftyp of 28 bytes, mdat at 28 and a new moov of 500 bytes, mdat moves to 528, so
        // offset 44 becomes 44 - 28 + 528 = 544. Offsets into moov are refused, since its contents
        // are rebuilt and not moved as a block.
        for (const auto& top : *layout)
            if (offset >= uint64_t(top.oldOffset) && offset < uint64_t(top.oldOffset) + top.box.size &&
                std::strcmp(top.box.type, "moov") != 0)
                return offset - uint64_t(top.oldOffset) + uint64_t(top.newOffset);
        malformed("a chunk offset points outside the media data");
    }

    void appendStem(std::vector<uint8_t>& out) const {
        put32(out, uint32_t(8 + metadata->size()));
        putTag(out, "stem");
        putBytes(out, metadata->data(), metadata->size());
    }

    // Copies the boxes in [p, p + size) to `out`, descending into the containers on the way to
    // the chunk offsets, the track headers and udta.
    void children(const uint8_t* p, uint64_t size, std::vector<uint8_t>& out, const std::string& parent) {
        bool sawUdta = false;
        for (uint64_t pos = 0; pos < size;) {
            const BoxHeader box = parseHeader(p + pos, size - pos);
            const uint8_t* body = p + pos + box.header;
            const uint64_t bodySize = box.size - box.header;
            const std::string type = box.type;
            // An index and not a pointer, because out may reallocate as it grows.
            const size_t start = out.size();
            // A udta inside a trak does not match and is copied whole; only one directly under
            // moov receives the metadata.
            if (type == "trak" || type == "mdia" || type == "minf" || type == "stbl" ||
                (type == "udta" && parent == "moov")) {
                // The size is unknown until the children are written, so a zero holds its place.
                // The new header has 8 bytes even where the old one had 16.
                put32(out, 0);
                putTag(out, type.c_str());
                if (type == "trak")
                    ++trackIndex;
                children(body, bodySize, out, type);
                if (type == "udta") {
                    sawUdta = true;
                    appendStem(out);
                }
                if (out.size() - start > std::numeric_limits<uint32_t>::max())
                    malformed("a header box is too large");
                set32(out.data() + start, uint32_t(out.size() - start));
            } else {
                putBytes(out, p + pos, size_t(box.size));
                uint8_t* copy = out.data() + start + box.header;
                // The body starts with a version byte and three flag bytes, so copy[3] holds the
                // lowest flags, where bit 0 means enabled.
                if (type == "tkhd") {
                    if (bodySize < 4)
                        malformed("tkhd is cut short");
                    // Only the mix (the first track) is enabled, so that a player plays it alone.
                    copy[3] = uint8_t(trackIndex == 1 ? (copy[3] | 1) : (copy[3] & ~1));
                } else if (type == "stco" || type == "co64") {
                    const size_t width = type == "stco" ? 4 : 8;
                    if (bodySize < 8)
                        malformed("a chunk offset table is cut short");
                    // The count follows 4 bytes of version and flags. Dividing the room left
                    // avoids an overflow in count * width: a stco body of 20 bytes has room for
                    // (20 - 8) / 4 = 3 entries.
                    const uint64_t count = be32(copy + 4);
                    if (count > (bodySize - 8) / width)
                        malformed("a chunk offset table is cut short");
                    for (uint64_t i = 0; i < count; ++i) {
                        uint8_t* entry = copy + 8 + i * width;
                        if (width == 4) {
                            const uint64_t offset = moved(be32(entry));
                            // Putting moov in front can raise an offset past 32 bits. The table is
                            // not widened to co64, so that ends the run.
                            if (offset > std::numeric_limits<uint32_t>::max())
                                throw Failure(kEncodeError, "the stem file would be larger than 4 GiB");
                            set32(entry, uint32_t(offset));
                        } else {
                            set64(entry, moved(be64(entry)));
                        }
                    }
                }
            }
            pos += box.size;
        }
        if (parent == "moov" && !sawUdta) {
            const size_t start = out.size();
            put32(out, 0);
            putTag(out, "udta");
            appendStem(out);
            set32(out.data() + start, uint32_t(out.size() - start));
        }
    }

    std::vector<uint8_t> moov(const std::vector<uint8_t>& old) {
        const BoxHeader box = parseHeader(old.data(), old.size());
        std::vector<uint8_t> out;
        put32(out, 0);
        putTag(out, "moov");
        // Reset because moov() runs twice on the same object; a count carried over would disable
        // the mix.
        trackIndex = 0;
        children(old.data() + box.header, box.size - box.header, out, "moov");
        set32(out.data(), uint32_t(out.size()));
        return out;
    }
};

} // namespace

// The two descriptors must be different files, and out should start empty, as it is written by
// position and not truncated.
void insertStemBox(int in, int out, const std::string& metadata) {
    struct stat info {};
    if (::fstat(in, &info) != 0)
        outputFailure(errno);
    const int64_t fileSize = info.st_size;

    std::vector<TopBox> boxes;
    for (int64_t pos = 0; pos < fileSize;) {
        uint8_t header[16] = {};
        const int64_t available = fileSize - pos;
        readAt(in, header, size_t(std::min<int64_t>(16, available)), pos);
        TopBox top;
        top.box = parseHeader(header, uint64_t(available));
        top.oldOffset = pos;
        boxes.push_back(top);
        pos += int64_t(top.box.size);
    }
    auto moovBox =
        std::find_if(boxes.begin(), boxes.end(), [](const TopBox& b) { return !std::strcmp(b.box.type, "moov"); });
    if (moovBox == boxes.end() || boxes.empty() || std::strcmp(boxes[0].box.type, "ftyp") != 0)
        malformed("no ftyp or moov box");
    // The whole box is read into memory below, hence the limit of 64 MiB.
    if (moovBox->box.size > (64u << 20))
        malformed("moov is too large");
    std::vector<uint8_t> oldMoov(moovBox->box.size);
    readAt(in, oldMoov.data(), oldMoov.size(), moovBox->oldOffset);

    Rewrite rewrite;
    rewrite.layout = &boxes;
    rewrite.metadata = &metadata;
    // The new moov's size does not depend on the offsets inside it: lay out once with a dummy
    // placement to learn it, then place every other box behind it.
    for (auto& b : boxes)
        b.newOffset = b.oldOffset;
    // With old and new offsets equal, moved() changes nothing, so this run serves only for its
    // length. The later run has the same length because each offset is replaced by one of equal
    // width.
    const uint64_t moovSize = rewrite.moov(oldMoov).size();
    int64_t position = int64_t(boxes[0].box.size) + int64_t(moovSize);
    for (auto& b : boxes) {
        if (&b == &boxes[0] || &b == &*moovBox)
            continue;
        b.newOffset = position;
        position += int64_t(b.box.size);
    }
    const std::vector<uint8_t> newMoov = rewrite.moov(oldMoov);

    // ftyp, moov, then everything else in its old order.
    std::vector<uint8_t> copy(1 << 20);
    auto copyBox = [&](const TopBox& b) {
        for (uint64_t done = 0; done < b.box.size;) {
            const size_t n = size_t(std::min<uint64_t>(copy.size(), b.box.size - done));
            readAt(in, copy.data(), n, b.oldOffset + int64_t(done));
            writeAt(out, copy.data(), n, b.newOffset + int64_t(done));
            done += n;
        }
    };
    boxes[0].newOffset = 0;
    copyBox(boxes[0]);
    writeAt(out, newMoov.data(), newMoov.size(), int64_t(boxes[0].box.size));
    for (const auto& b : boxes)
        if (&b != &boxes[0] && &b != &*moovBox)
            copyBox(b);
}

void writeStemFile(std::vector<EncodedTrack>& tracks, const std::string& metadata, int muxed, int final) {
    mux(tracks, muxed);
    insertStemBox(muxed, final, metadata);
}

} // namespace nistem
