/*
 * Mixes up to three stereo tracks into one output. For a block, the raw samples of the active
 * tracks are read side by side into trackBuffer, passed through the rebalancer when all three are
 * active, then given their own gains and added to the output. Seeks and the track count arrive
 * through atomics and are picked up at the start of a block. prepareToPlay has to come first:
 * while blockCapacity is 0 nothing is rendered.
 */
#include "engine/TrackMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A corrupt float file can hold NaN, infinities or absurd values; they would spread through the
// spectra of all three tracks. Anything beyond +-1e6 (120 dB over full scale) plays as silence.
void copySanitised(float* dest, const float* src, int n) {
    for (int i = 0; i < n; ++i) {
        const float x = src[i];
        // Written as an upper bound that must hold, because a NaN fails the comparison and so
        // becomes 0 as well.
        dest[i] = std::fabs(x) <= 1.0e6f ? x : 0.0f;
    }
}

} // namespace

TrackMixer::TrackMixer() {
    for (auto& t : tracks)
        t = std::make_unique<Track>();
}

TrackMixer::~TrackMixer() = default;

void TrackMixer::prepareToPlay(int samplesPerBlockExpected, double sampleRate) {
    // At least 1, since a capacity of 0 stands for "not prepared" and renderChunk divides by the
    // chunk length.
    const int expected = std::max(samplesPerBlockExpected, 1);
    for (auto& t : tracks)
        t->prepareToPlay(expected, sampleRate);
    blockCapacity = 2 * expected;
    tempBuffer.setSize(2, blockCapacity);
    // Sized for all three tracks, so that switching between the song alone and a separated
    // result never allocates on the audio thread.
    trackBuffer.setSize(2 * kNumTracks, blockCapacity);
    auto& params = rebalancer.parameters();
    params.numTracks.store(activeTrackCount.load());
    // Prepared for the full capacity, not the expected block: process() refuses chunks longer than
    // the size given here.
    rebalancer.prepare({sampleRate, static_cast<juce::uint32>(blockCapacity), 2});
}

void TrackMixer::releaseResources() {
    for (auto& t : tracks)
        t->releaseResources();
    tempBuffer.setSize(0, 0);
    blockCapacity = 0;
}

// Just leaves a request; the readers are moved by the audio thread in applyPendingSeek. A later
// call replaces a request not yet taken up.
void TrackMixer::setNextReadPosition(juce::int64 newPosition) {
    pendingSeek.store(std::max<juce::int64>(newPosition, 0), std::memory_order_release);
}

juce::int64 TrackMixer::getNextReadPosition() const {
    // A waiting seek is reported as the position, so callers see their own request before the next
    // block has run.
    const juce::int64 pending = pendingSeek.load(std::memory_order_acquire);
    return pending != kNoSeek ? pending : position.load(std::memory_order_relaxed);
}

juce::int64 TrackMixer::getTotalLength() const {
    return tracks[0]->getTotalLength();
}

bool TrackMixer::isLooping() const {
    return tracks[0]->isLooping();
}

void TrackMixer::setLooping(bool shouldLoop) {
    for (auto& t : tracks)
        t->setLooping(shouldLoop);
}

void TrackMixer::loadTracks(const juce::File& vocals, const juce::File& drums, const juce::File& music) {
    tracks[0]->load(vocals);
    tracks[1]->load(drums);
    tracks[2]->load(music);
    // Raised last, so that playback of the song alone does not start reading the other tracks
    // before they are loaded. A track whose file failed to load counts too and plays as silence.
    setActiveTrackCount(kNumTracks);
}

void TrackMixer::setActiveTrackCount(int count) {
    activeTrackCount.store(std::clamp(count, 0, kNumTracks));
}

void TrackMixer::setTrackBalance(int index, float value) {
    if (index < 0 || index >= kNumTracks)
        return;
    rebalancer.parameters().setBalance(index, value);
    tracks[static_cast<size_t>(index)]->balance = value;
}

void TrackMixer::applyPendingSeek() {
    // Taking the request and clearing it in one step means that a seek arriving just after it is
    // kept for the next block.
    const juce::int64 target = pendingSeek.exchange(kNoSeek, std::memory_order_acq_rel);
    if (target == kNoSeek)
        return;
    position.store(target, std::memory_order_relaxed);
    for (auto& t : tracks)
        t->setNextReadPosition(target);
    // The rebalancer still holds audio from before the jump, which would otherwise be heard at the
    // new position.
    rebalancer.reset();
}

void TrackMixer::getNextAudioBlock(const juce::AudioSourceChannelInfo& info) {
    juce::ScopedNoDenormals noDenormals;
    applyPendingSeek();
    const int numTracks = activeTrackCount.load(std::memory_order_relaxed);
    rebalancer.parameters().numTracks.store(numTracks, std::memory_order_relaxed);
    if (numTracks == 0)
        return;
    // renderChunk adds to the output, so it has to start from silence.
    info.clearActiveBufferRegion();
    if (blockCapacity == 0 || info.buffer == nullptr || info.buffer->getNumChannels() < 1)
        return;

    // The buffers hold twice the expected block; a longer request (a resampler asking for more
    // than expected) is rendered in pieces rather than overrunning them.
    int done = 0;
    while (done < info.numSamples) {
        // With an expected block of 512 the capacity is 1024, and a request for 1500 samples is
        // rendered as 1024 and then 476.
        const int n = std::min(info.numSamples - done, blockCapacity);
        renderChunk(*info.buffer, info.startSample + done, n, numTracks);
        done += n;
    }
}

// Track k fills channels 2k and 2k + 1, the order the rebalancer expects. The gain stage is
// bypassed here because the gains are applied after rebalancing. A call moves the readers on by n
// and overwrites tempBuffer.
void TrackMixer::readTracks(int n, int numTracks) {
    for (int k = 0; k < numTracks; ++k) {
        auto* source = tracks[static_cast<size_t>(k)]->getReaderSource();
        float* left = trackBuffer.getWritePointer(2 * k);
        float* right = trackBuffer.getWritePointer(2 * k + 1);
        if (source == nullptr) {
            std::memset(left, 0, sizeof(float) * static_cast<size_t>(n));
            std::memset(right, 0, sizeof(float) * static_cast<size_t>(n));
            continue;
        }
        juce::AudioSourceChannelInfo raw(&tempBuffer, 0, n);
        source->getNextAudioBlock(raw);
        copySanitised(left, tempBuffer.getReadPointer(0), n);
        copySanitised(right, tempBuffer.getReadPointer(1), n);
    }
}

void TrackMixer::renderChunk(juce::AudioBuffer<float>& output, int start, int n, int numTracks) {
    readTracks(n, numTracks);

    if (numTracks == kNumTracks && rebalancer.isReady()) {
        // Until the processor has covered its latency it asks for more input: read ahead.
        const int maxReads = static_cast<int>(rebalancer.latency()) / n + 2 * rebalancer.maximumBlockSize() / n + 4;
        int reads = 0;
        while (!rebalancer.process(trackBuffer, n)) {
            if (++reads > maxReads) {
                trackBuffer.clear();
                break;
            }
            // The refused chunk is already queued inside the rebalancer, so this reads the audio
            // that follows it.
            readTracks(n, numTracks);
        }
    }

    const bool stereoOut = output.getNumChannels() > 1;
    for (int k = 0; k < numTracks; ++k) {
        tempBuffer.clear();
        tempBuffer.copyFrom(0, 0, trackBuffer, 2 * k, 0, n);
        tempBuffer.copyFrom(1, 0, trackBuffer, 2 * k + 1, 0, n);
        // Gains are applied to a copy of one track at a time, so its volume, fade and peaks stay
        // apart from the others.
        juce::AudioSourceChannelInfo staged(&tempBuffer, 0, n);
        tracks[static_cast<size_t>(k)]->getGainControl().applyGains(staged);
        // A mono output receives the left channel alone.
        output.addFrom(0, start, tempBuffer, 0, 0, n);
        if (stereoOut)
            output.addFrom(1, start, tempBuffer, 1, 0, n);
    }
    // Counts samples delivered, not read, so the read-ahead above does not shift the reported
    // position.
    position.fetch_add(n, std::memory_order_relaxed);
}
