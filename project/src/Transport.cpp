/*
 * Plays a positionable source at the device's sample rate and lets another thread start, stop and
 * seek it. The control side changes an atomic state and leaves seeks in pendingSeek; the audio
 * callback picks both up at its next block. The lock guards the exchange of source and resampler,
 * and the callback merely tries it, so it goes silent for a block instead of waiting. Positions
 * are kept in samples of the source, while callers see them in samples of the device.
 */
#include "project/Transport.h"

#include <algorithm>

namespace {
constexpr int kChannels = 2;
// How often the message thread looks for the end of the stream while playing.
constexpr int kEndOfStreamPollMs = 20;
// A device is taken as calling while its last block is younger than this many block lengths (and
// at least the minimum): a device that stalls longer cannot acknowledge a stop in time anyway.
constexpr double kCallbackBlocks = 4.0;
// At 44100 Hz a block of 512 lasts 11.6 ms and four of them 46.4 ms, so the minimum of 50 applies;
// with blocks of 4096 the window is about 372 ms.
constexpr double kCallbackMinimumMs = 50.0;
constexpr int kFadeOutSamples = 256;
} // namespace

Transport::Transport() = default;

Transport::~Transport() {
    stopTimer();
    setSource(nullptr, 0.0);
}

// Device samples per source sample: 48000 / 44100 is about 1.088. While either rate is unknown,
// positions pass unchanged.
double Transport::ratioToDevice() const {
    const double rate = sampleRate.load();
    return rate > 0.0 && sourceSampleRate > 0.0 ? rate / sourceSampleRate : 1.0;
}

// Replaces the source and leaves the transport stopped, without a change message. Setting the same
// source again, for instance to correct its rate, keeps its position, where a seek not yet carried
// out counts before the read position. A different source begins at 0.
void Transport::setSource(juce::PositionableAudioSource* newSource, double sourceSampleRateToCorrectFor) {
    juce::int64 keep = 0;
    if (newSource != nullptr && newSource == source) {
        const juce::int64 pending = pendingSeek.load();
        keep = pending != kNoSeek ? pending : source->getNextReadPosition();
    }

    std::unique_ptr<juce::ResamplingAudioSource> old;
    {
        const juce::ScopedLock sl(lock);
        // Taken out under the lock, so the callback finds no resampler from here on; the slower
        // release can then run without holding the lock.
        old = std::move(resampler);
        source = nullptr;
        state.store(kStopped);
        pendingSeek.store(kNoSeek);
    }
    // Released before the new chain is prepared: the new source may be the old one.
    if (old != nullptr)
        old->releaseResources();
    old.reset();

    if (newSource == nullptr) {
        const juce::ScopedLock sl(lock);
        sourceSampleRate = sourceSampleRateToCorrectFor;
        return;
    }
    auto fresh = std::make_unique<juce::ResamplingAudioSource>(newSource, false, kChannels);
    const juce::ScopedLock sl(lock);
    sourceSampleRate = sourceSampleRateToCorrectFor;
    if (prepared.load()) {
        const double rate = sampleRate.load();
        // This ratio is source samples read per sample put out, the inverse of ratioToDevice():
        // 44100 / 48000 is about 0.919.
        fresh->setResamplingRatio(sourceSampleRate > 0.0 ? sourceSampleRate / rate : 1.0);
        fresh->prepareToPlay(blockSize, rate);
    }
    newSource->setNextReadPosition(keep);
    source = newSource;
    resampler = std::move(fresh);
}

void Transport::start() {
    if (state.load() == kPlaying || source == nullptr)
        return;
    // The end marks of the previous run are cleared before the state changes, so they cannot be
    // taken for the end of this one.
    endOfStream.store(false);
    endOfStreamPending.store(false);
    state.store(kPlaying);
    sendChangeMessage();
    startTimer(kEndOfStreamPollMs);
}

// Asks the callback for a faded last block and waits for it, at most about a second (499 sleeps of
// 2 ms). If no device is calling, the wait ends at once. Nothing happens, and no message is sent,
// unless the state was playing.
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
    // The callback just raises a flag at the end of the stream; the message itself is sent from
    // here, outside the audio thread. The exchange makes sure that one end is reported once.
    if (endOfStreamPending.exchange(false))
        sendChangeMessage();
    if (state.load() != kPlaying)
        stopTimer();
}

// Both the position and the rate are the device's, so the result is seconds of the song: source
// sample 88200 at 44100 Hz is 96000 at 48000 Hz, which is 2 s.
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
    // An existing chain is adapted to the new device rate; a source set later gets the same
    // treatment in setSource().
    if (resampler != nullptr) {
        resampler->setResamplingRatio(sourceSampleRate > 0.0 && newSampleRate > 0.0 ? sourceSampleRate / newSampleRate
                                                                                    : 1.0);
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
    // Noted before any early return: a silent block also proves that the device is calling, which
    // is what isCallbackRunning() asks.
    lastCallbackMs.store(juce::Time::getMillisecondCounterHiRes());
    const juce::ScopedTryLock sl(lock);
    if (!sl.isLocked() || resampler == nullptr || !prepared.load()) {
        info.clearActiveBufferRegion();
        return;
    }

    // The exchange takes the request exactly once. It is handled before the state is looked at, so
    // a seek also takes effect while stopped, and the flush removes samples the resampler still
    // holds from the old place.
    const juce::int64 seek = pendingSeek.exchange(kNoSeek);
    if (seek != kNoSeek) {
        resampler->flushBuffers();
        source->setNextReadPosition(seek);
    }

    int current = state.load();
    if (current == kStopped) {
        info.clearActiveBufferRegion();
        return;
    }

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

    // With a length of 1000, position 1001 still plays on and 1002 ends the run. If stop() has
    // changed the state in the meantime, the exchange fails and this does not count as the end of
    // the stream.
    if (source->getNextReadPosition() > source->getTotalLength() + 1 && !source->isLooping()) {
        if (state.compare_exchange_strong(current, kStopped)) {
            endOfStream.store(true);
            endOfStreamPending.store(true);
        }
    }
}

// Takes device samples and stores source samples: 96000 at 48000 Hz becomes 88200 at 44100 Hz. The
// source itself is not touched here; the next block moves it, and a later seek replaces one still
// waiting.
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
    // A waiting seek is reported as if already done, so the position does not jump back until the
    // next block.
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
