#include "engine/Track.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files up to this size are read into memory when loaded; longer ones (songs of an hour and more)
// are read from the disk as they play.
constexpr juce::int64 kMaxInMemoryBytes = juce::int64{1} << 30;

// Up to `size` bytes from `offset`; fewer where the file ends sooner.
juce::int64 readAt(int fd, void* destination, juce::int64 size, juce::int64 offset) {
    juce::int64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char*>(destination) + done, static_cast<size_t>(size - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// An open regular file read at explicit offsets: a file cut short after it was opened reads as
// ended there, never faults, and no path is opened again (which another program could have
// replaced by a FIFO meanwhile).
class DescriptorInputStream : public juce::InputStream {
public:
    DescriptorInputStream(int fileDescriptor, juce::int64 size) : fd(fileDescriptor), length(size) {}
    ~DescriptorInputStream() override { ::close(fd); }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override {
        position = juce::jlimit(juce::int64{0}, length, newPosition);
        return true;
    }
    int read(void* destination, int maxBytes) override {
        const auto wanted = std::clamp<juce::int64>(length - position, 0, juce::jmax(0, maxBytes));
        const juce::int64 done = readAt(fd, destination, wanted, position);
        position += done;
        return static_cast<int>(done);
    }

private:
    const int fd;
    const juce::int64 length;
    juce::int64 position = 0;
};

// The track file as a stream: opened once, checked to be a regular file (a FIFO would make the
// open wait for ever), then read whole into memory when it is small enough and the memory is
// there, else read through the descriptor as it plays. Null when it cannot be read.
std::unique_ptr<juce::InputStream> openTrackFile(const juce::File& file) {
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    const auto size = static_cast<juce::int64>(info.st_size);
    if (size <= kMaxInMemoryBytes) {
        std::optional<juce::MemoryBlock> data;
        try {
            data.emplace(static_cast<size_t>(size));
        } catch (const std::bad_alloc&) {
            // Read from the disk as it plays instead.
        }
        if (data) {
            // A file cut short while being read keeps what was there.
            data->setSize(static_cast<size_t>(readAt(fd, data->getData(), size, 0)));
            ::close(fd);
            return std::make_unique<juce::MemoryInputStream>(std::move(*data));
        }
    }
    return std::make_unique<DescriptorInputStream>(fd, size);
}

// The whole WAV file is read into memory when the track is loaded, so that playback never waits
// for the disk. It is not memory-mapped: a mapped file that someone truncates (another program,
// a full disk, a network folder going away) raises SIGBUS on the next read of a page beyond its new
// end, and the audio thread cannot guard against that cheaply. Memory costs the same as touching
// every page of a map (about 10 MB per stereo 16-bit minute), but is not given back under memory
// pressure the way cached file pages are. Files over 1 GiB, or when the memory is not there, are
// read from the disk on the audio thread through the descriptor opened at load, which survives a
// truncated file.
std::unique_ptr<juce::AudioFormatReader> openWav(const juce::File& file) {
    if (file == juce::File())
        return nullptr;
    auto stream = openTrackFile(file);
    if (stream == nullptr)
        return nullptr;
    juce::WavAudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader>(format.createReaderFor(stream.release(), true));
}

} // namespace

Track::Track() = default;

Track::~Track() {
    gainControl.setSource(nullptr);
}

bool Track::load(const juce::File& file) {
    auto newReader = openWav(file);
    std::unique_ptr<juce::AudioFormatReaderSource> newSource;
    if (newReader != nullptr)
        newSource = std::make_unique<juce::AudioFormatReaderSource>(newReader.get(), false);
    gainControl.setSource(newSource.get());
    readerSource = std::move(newSource);
    reader = std::move(newReader);
    return reader != nullptr;
}

void Track::unload() {
    gainControl.setSource(nullptr);
    readerSource.reset();
    reader.reset();
}

double Track::getSampleRate() const {
    return reader != nullptr ? reader->sampleRate : 0.0;
}

void Track::prepareToPlay(int samplesPerBlockExpected, double sampleRate) {
    if (readerSource)
        readerSource->prepareToPlay(samplesPerBlockExpected, sampleRate);
}

void Track::releaseResources() {
    if (readerSource)
        readerSource->releaseResources();
}

void Track::getNextAudioBlock(const juce::AudioSourceChannelInfo& info) {
    if (readerSource)
        gainControl.getNextAudioBlock(info);
    else
        info.clearActiveBufferRegion();
}

void Track::setNextReadPosition(juce::int64 newPosition) {
    if (readerSource)
        readerSource->setNextReadPosition(newPosition);
}

juce::int64 Track::getNextReadPosition() const {
    return readerSource ? readerSource->getNextReadPosition() : 0;
}

juce::int64 Track::getTotalLength() const {
    return readerSource ? readerSource->getTotalLength() : 0;
}

bool Track::isLooping() const {
    return readerSource && readerSource->isLooping();
}

void Track::setLooping(bool shouldLoop) {
    if (readerSource)
        readerSource->setLooping(shouldLoop);
}

void Track::setLevels(float newVolume, float newPan, bool newMuted) {
    volume = newVolume;
    pan = newPan;
    muted = newMuted;
    gainControl.setLevels(volume, pan, muted);
}
