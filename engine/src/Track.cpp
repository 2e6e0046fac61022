#include "engine/Track.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole file, read through one descriptor that is checked to be a regular file (a FIFO would
// make the open wait for ever). Empty when it cannot be read; `outOfMemory` tells when it could
// have been but the memory is not there.
juce::MemoryBlock readWholeFile(const juce::File& file, bool& outOfMemory) {
    outOfMemory = false;
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    juce::MemoryBlock data;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        // MemoryBlock keeps its new size even when the allocation fails, with no data behind it.
        data.setSize(static_cast<size_t>(info.st_size));
        if (data.getData() == nullptr) {
            outOfMemory = true;
            data.reset();
        }
        size_t done = 0;
        while (done < data.getSize()) {
            const ssize_t n = ::read(fd, static_cast<char*>(data.getData()) + done, data.getSize() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // A file cut short while being read keeps what was there.
        data.setSize(done);
    }
    ::close(fd);
    return data;
}

// The whole WAV file is read into memory when the track is loaded, so that playback never waits
// for the disk. It is not memory-mapped: a mapped file that someone truncates (another program,
// a full disk, a network folder going away) raises SIGBUS on the next read of a page beyond its new
// end, and the audio thread cannot guard against that cheaply. Memory costs the same as touching
// every page of a map (about 10 MB per stereo 16-bit minute), but is not given back under memory
// pressure the way cached file pages are. Without the memory, the stream reader is used, which
// reads from the disk on the audio thread but survives a truncated file.
std::unique_ptr<juce::AudioFormatReader> openWav(const juce::File& file) {
    if (file == juce::File() || !file.existsAsFile())
        return nullptr;
    juce::WavAudioFormat format;
    bool outOfMemory = false;
    if (juce::MemoryBlock data = readWholeFile(file, outOfMemory); data.getSize() > 0) {
        std::unique_ptr<juce::AudioFormatReader> reader(
            format.createReaderFor(new juce::MemoryInputStream(std::move(data)), true));
        return reader;
    }
    if (!outOfMemory)
        return nullptr;
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (!stream->openedOk())
        return nullptr;
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(stream.release(), true));
    return reader;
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
