/*
 * Plays a song or its separated tracks through a fixed chain: the mixer feeds masterStage, and
 * masterStage feeds the transport, which answers the audio callbacks. Starting and halting change
 * the fade state of masterStage as well as the transport, so that playback ramps instead of
 * cutting. Calls that load or unload tracks hold a suspension of the transport while they change
 * the mixer.
 */
#include "project/PlaybackChain.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace {

// Gives the audio thread time to render the faded block before the transport halts.
constexpr int kFadeOutMilliseconds = 100;

} // namespace

PlaybackChain::PlaybackChain() {
    masterStage.setSource(&mixer);
    masterStage.setLevels(1.0f, 0.5f, false);
    transport.setSource(&masterStage, defaultSourceSampleRate);
}

PlaybackChain::~PlaybackChain() {
    // Clears the source first, so the transport does not point at masterStage while the members
    // are destroyed.
    transport.setSource(nullptr, 0.0);
}

void PlaybackChain::prepareToPlay(int samplesPerBlockExpected, double sampleRate) {
    transport.prepareToPlay(samplesPerBlockExpected, sampleRate);
}

void PlaybackChain::releaseResources() {
    transport.releaseResources();
}

void PlaybackChain::getNextAudioBlock(const juce::AudioSourceChannelInfo& info) {
    transport.getNextAudioBlock(info);
}

void PlaybackChain::start() {
    if (!hasTracks())
        return;
    // Set even when the transport is already running: halt leaves the state at FadingOut, so a
    // start has to turn it back.
    masterStage.setFadeState(FadeState::FadingIn);
    if (!transport.isPlaying() && transport.getSource() != nullptr)
        transport.start();
}

void PlaybackChain::halt() {
    masterStage.setFadeState(FadeState::FadingOut);
    juce::Thread::sleep(kFadeOutMilliseconds);
    if (transport.isPlaying())
        transport.stop();
}

// Returns at once when nothing plays, whereas halt changes the fade state and blocks for the 100
// ms either way.
void PlaybackChain::haltIfPlaying() {
    if (!transport.isPlaying())
        return;
    masterStage.setFadeState(FadeState::FadingOut);
    juce::Thread::sleep(kFadeOutMilliseconds);
    transport.stop();
}

double PlaybackChain::getPosition() const {
    return transport.getCurrentPosition();
}

void PlaybackChain::setPosition(double seconds) {
    const double rate = transport.getSampleRate();
    if (rate <= 0.0)
        return;
    // Far beyond any song, yet inside the integer range.
    constexpr double kFurthest = 9.0e15;
    // At a rate of 44100, 2.5 seconds becomes sample 110250. The cap is applied while the value is
    // still a double, because converting one beyond the int64 range is undefined.
    transport.setNextReadPosition(static_cast<juce::int64>(std::min(rate * seconds, kFurthest)));
}

// Rates outside 1000 to 768000 leave the current source rate in place, which covers the 0.0 that
// sampleRateOf returns for a file it cannot read.
void PlaybackChain::setSourceSampleRate(double rate) {
    if (rate >= 1000.0 && rate <= 768000.0)
        transport.setSource(&masterStage, rate);
}

double PlaybackChain::sampleRateOf(const juce::File& wavFile) {
    if (!wavFile.existsAsFile())
        return 0.0;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(wavFile.createInputStream().release(), true));
    if (reader == nullptr || reader->sampleRate < 1000.0 || reader->sampleRate > 768000.0)
        return 0.0;
    return reader->sampleRate;
}

void PlaybackChain::setMasterGain(float gain) {
    masterStage.setLevels(gain, 0.5f, false);
}

void PlaybackChain::loadSeparated(const juce::File& vocals, const juce::File& drums, const juce::File& music) {
    const Transport::Suspension suspension(transport);
    mixer.loadTracks(vocals, drums, music);
}

void PlaybackChain::loadSong(const juce::File& song) {
    // Lives to the end of the function, so the load, both unloads and the new track count fall
    // within one suspension.
    const Transport::Suspension suspension(transport);
    mixer.getTrack(0).load(song);
    mixer.getTrack(1).unload();
    mixer.getTrack(2).unload();
    mixer.setActiveTrackCount(1);
}

void PlaybackChain::unloadTracks() {
    const Transport::Suspension suspension(transport);
    for (int i = 0; i < TrackMixer::kNumTracks; ++i)
        mixer.getTrack(i).unload();
    mixer.setActiveTrackCount(0);
}

void PlaybackChain::setTrackLevels(int index, float gain, float pan, bool muted, float balance) {
    if (index < 0 || index >= TrackMixer::kNumTracks)
        return;
    mixer.getTrack(index).setLevels(gain, pan, muted);
    mixer.setTrackBalance(index, balance);
}

void PlaybackChain::setTrackMuted(int index, bool muted) {
    if (index >= 0 && index < TrackMixer::kNumTracks)
        mixer.getTrack(index).setMuted(muted);
}
