#include "engine/Transport.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kChannels = 2;
// How often the message thread looks for the end of the stream while playing.
constexpr int kEndOfStreamPollMs = 20;
// A device is taken as calling while its last block is younger than this many block lengths (and
// at least the minimum): a device that stalls longer cannot acknowledge a stop in time anyway.
constexpr double kCallbackBlocks = 4.0;
constexpr double kCallbackMinimumMs = 50.0;
constexpr int kFadeOutSamples = 256;
// The converter asks for up to this many samples beyond the block times the rate ratio.
constexpr int kConverterLookAhead = 3;
} // namespace

// Sits between the converter and the source. Once per device block it tops a small queue up with
// one request to the source, made into a buffer of its own; the converter's reads are then served
// from the queue.
class Transport::Feeder : public juce::AudioSource {
public:
    void setInput(juce::PositionableAudioSource* newInput) { input = newInput; }

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override {
        if (input != nullptr)
            input->prepareToPlay(samplesPerBlockExpected, sampleRate);
        capacity = 2 * std::max(samplesPerBlockExpected, 1) + 64;
        queue.setSize(kChannels, capacity);
        scratch.setSize(kChannels, capacity);
        flush();
    }

    void releaseResources() override {
        if (input != nullptr)
            input->releaseResources();
    }

    void flush() {
        queued = 0;
        readPosition = 0;
    }

    // Audio thread: makes sure at least `wanted` samples are queued.
    void topUp(int wanted) {
        wanted = std::min(wanted, capacity);
        if (queued >= wanted)
            return;
        if (readPosition > 0) {
            for (int c = 0; c < kChannels; ++c) {
                float* data = queue.getWritePointer(c);
                std::copy(data + readPosition, data + readPosition + queued, data);
            }
            readPosition = 0;
        }
        pull(queue, queued, wanted - queued);
        queued = wanted;
    }

    // The converter's read: from the queue, and straight from the source should it ask for more.
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override {
        const int fromQueue = std::min(info.numSamples, queued);
        if (fromQueue > 0)
            for (int c = 0; c < std::min(kChannels, info.buffer->getNumChannels()); ++c)
                info.buffer->copyFrom(c, info.startSample, queue, c, readPosition, fromQueue);
        readPosition += fromQueue;
        queued -= fromQueue;
        for (int done = fromQueue; done < info.numSamples;) {
            const int n = std::min(info.numSamples - done, capacity);
            pull(*info.buffer, info.startSample + done, n);
            done += n;
        }
    }

private:
    void pull(juce::AudioBuffer<float>& destination, int start, int n) {
        if (n <= 0)
            return;
        juce::AudioSourceChannelInfo part(&scratch, 0, n);
        if (input != nullptr)
            input->getNextAudioBlock(part);
        else
            part.clearActiveBufferRegion();
        for (int c = 0; c < std::min(kChannels, destination.getNumChannels()); ++c)
            destination.copyFrom(c, start, scratch, c, 0, n);
    }

    juce::PositionableAudioSource* input = nullptr;
    juce::AudioBuffer<float> queue;
    juce::AudioBuffer<float> scratch;
    int capacity = 0;
    int queued = 0;
    int readPosition = 0;
};

Transport::Transport() : feeder(std::make_unique<Feeder>()) {}

Transport::~Transport() {
    stopTimer();
    setSource(nullptr, 0.0);
}

double Transport::ratioToDevice() const {
    const double rate = sampleRate.load();
    return rate > 0.0 && sourceSampleRate > 0.0 ? rate / sourceSampleRate : 1.0;
}

void Transport::setSource(juce::PositionableAudioSource* newSource, double sourceSampleRateToCorrectFor) {
    juce::int64 keep = 0;
    if (newSource != nullptr && newSource == source) {
        const juce::int64 pending = pendingSeek.load();
        keep = pending != kNoSeek ? pending : source->getNextReadPosition();
    }

    std::unique_ptr<juce::ResamplingAudioSource> old;
    {
        const juce::ScopedLock sl(lock);
        old = std::move(resampler);
        source = nullptr;
        state.store(kStopped);
        pendingSeek.store(kNoSeek);
    }
    // Released before the new chain is prepared: the new source may be the old one.
    if (old != nullptr)
        old->releaseResources();
    old.reset();

    const juce::ScopedLock sl(lock);
    sourceSampleRate = sourceSampleRateToCorrectFor;
    feeder->setInput(newSource);
    if (newSource == nullptr)
        return;
    auto fresh = std::make_unique<juce::ResamplingAudioSource>(feeder.get(), false, kChannels);
    if (prepared.load()) {
        const double rate = sampleRate.load();
        sourceToDevice = sourceSampleRate > 0.0 ? sourceSampleRate / rate : 1.0;
        fresh->setResamplingRatio(sourceToDevice);
        fresh->prepareToPlay(blockSize, rate);
    }
    newSource->setNextReadPosition(keep);
    source = newSource;
    resampler = std::move(fresh);
}

void Transport::start() {
    if (state.load() == kPlaying || source == nullptr)
        return;
    endOfStream.store(false);
    endOfStreamPending.store(false);
    state.store(kPlaying);
    sendChangeMessage();
    startTimer(kEndOfStreamPollMs);
}

void Transport::stop() {
    int expected = kPlaying;
    if (!state.compare_exchange_strong(expected, kStopping))
        return;
    for (int n = 500; --n >= 0 && state.load() == kStopping && isCallbackRunning();)
        juce::Thread::sleep(2);
    // Nobody rendered the last block: there is nothing left to fade.
    expected = kStopping;
    state.compare_exchange_strong(expected, kStopped);
    sendChangeMessage();
}

bool Transport::isCallbackRunning() const {
    if (!prepared.load())
        return false;
    const double window = std::max(kCallbackMinimumMs, kCallbackBlocks * blockMs.load());
    return juce::Time::getMillisecondCounterHiRes() - lastCallbackMs.load() < window;
}

void Transport::timerCallback() {
    if (endOfStreamPending.exchange(false))
        sendChangeMessage();
    if (state.load() != kPlaying)
        stopTimer();
}

double Transport::getCurrentPosition() const {
    const double rate = sampleRate.load();
    return rate > 0.0 ? static_cast<double>(getNextReadPosition()) / rate : 0.0;
}

double Transport::getLengthInSeconds() const {
    const double rate = sampleRate.load();
    return rate > 0.0 ? static_cast<double>(getTotalLength()) / rate : 0.0;
}

void Transport::prepareToPlay(int samplesPerBlockExpected, double newSampleRate) {
    const juce::ScopedLock sl(lock);
    sampleRate.store(newSampleRate);
    blockSize = samplesPerBlockExpected;
    blockMs.store(newSampleRate > 0.0 ? 1000.0 * samplesPerBlockExpected / newSampleRate : 0.0);
    sourceToDevice = sourceSampleRate > 0.0 && newSampleRate > 0.0 ? sourceSampleRate / newSampleRate : 1.0;
    if (resampler != nullptr) {
        resampler->setResamplingRatio(sourceToDevice);
        resampler->prepareToPlay(samplesPerBlockExpected, newSampleRate);
    }
    prepared.store(true);
}

void Transport::releaseResources() {
    const juce::ScopedLock sl(lock);
    if (resampler != nullptr)
        resampler->releaseResources();
    prepared.store(false);
}

void Transport::getNextAudioBlock(const juce::AudioSourceChannelInfo& info) {
    lastCallbackMs.store(juce::Time::getMillisecondCounterHiRes());
    const juce::ScopedTryLock sl(lock);
    if (!sl.isLocked() || resampler == nullptr || !prepared.load()) {
        info.clearActiveBufferRegion();
        return;
    }

    const juce::int64 seek = pendingSeek.exchange(kNoSeek);
    if (seek != kNoSeek) {
        resampler->flushBuffers();
        feeder->flush();
        source->setNextReadPosition(seek);
    }

    int current = state.load();
    if (current == kStopped) {
        info.clearActiveBufferRegion();
        return;
    }

    feeder->topUp(static_cast<int>(std::lround(info.numSamples * sourceToDevice)) + kConverterLookAhead);
    resampler->getNextAudioBlock(info);

    if (current == kStopping) {
        // The last block after a stop: faded out over its first samples, silent after them.
        const int ramp = std::min(kFadeOutSamples, info.numSamples);
        for (int c = info.buffer->getNumChannels(); --c >= 0;)
            info.buffer->applyGainRamp(c, info.startSample, ramp, 1.0f, 0.0f);
        if (info.numSamples > ramp)
            info.buffer->clear(info.startSample + ramp, info.numSamples - ramp);
        // A start() in the meantime wins.
        state.compare_exchange_strong(current, kStopped);
        return;
    }

    if (source->getNextReadPosition() > source->getTotalLength() + 1 && !source->isLooping()) {
        if (state.compare_exchange_strong(current, kStopped)) {
            endOfStream.store(true);
            endOfStreamPending.store(true);
        }
    }
}

void Transport::setNextReadPosition(juce::int64 newPosition) {
    if (source == nullptr)
        return;
    const double rate = sampleRate.load();
    if (rate > 0.0 && sourceSampleRate > 0.0)
        newPosition = static_cast<juce::int64>(static_cast<double>(newPosition) * sourceSampleRate / rate);
    pendingSeek.store(std::max<juce::int64>(newPosition, 0));
}

juce::int64 Transport::getNextReadPosition() const {
    if (source == nullptr)
        return 0;
    const juce::int64 pending = pendingSeek.load();
    const juce::int64 position = pending != kNoSeek ? pending : source->getNextReadPosition();
    return static_cast<juce::int64>(static_cast<double>(position) * ratioToDevice());
}

juce::int64 Transport::getTotalLength() const {
    if (source == nullptr)
        return 0;
    return static_cast<juce::int64>(static_cast<double>(source->getTotalLength()) * ratioToDevice());
}

bool Transport::isLooping() const {
    return source != nullptr && source->isLooping();
}
