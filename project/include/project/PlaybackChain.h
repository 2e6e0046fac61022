#pragma once

#include <engine/GainControl.h>
#include <engine/TrackMixer.h>
#include <engine/Transport.h>

#include <juce_audio_basics/juce_audio_basics.h>

// What plays a project: the track mixer, the master gain stage after it and the transport that
// pulls from both at the device's rate. It knows nothing of results, selections or settings; the
// project tells it which files to play and where, and it keeps the engine's rules (a fade before
// every halt, tracks swapped only while the audio thread is kept away, positions in seconds of
// the song whatever the device's rate).
//
// Message thread, except the three audio-source operations, which the device thread calls.
class PlaybackChain : public juce::AudioSource {
public:
    // Until a song gives its own rate, the chain plays at this source rate.
    static constexpr double defaultSourceSampleRate = 44100.0;

    PlaybackChain();
    ~PlaybackChain() override;

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    TrackMixer& getMixer() { return mixer; }
    const TrackMixer& getMixer() const { return mixer; }
    GainControl& getMasterStage() { return masterStage; }
    Transport& getTransport() { return transport; }
    const Transport& getTransport() const { return transport; }

    // Whether any track is loaded, i.e. there is something to play.
    bool hasTracks() const { return mixer.getActiveTrackCount() > 0; }
    bool isPlaying() const { return transport.isPlaying(); }

    // Fades in and starts, when there is something to play. The fade is set even while playing, so
    // that a start during a fade-out turns it round.
    void start();
    // Fades out and halts, giving the audio thread time to render the faded block first.
    void halt();
    // As halt, but only when playing: an idle chain is not kept waiting for a fade.
    void haltIfPlaying();

    // Seconds of the song; 0 while no device has given the chain its rate.
    double getPosition() const;
    // Ignored while no device has given the chain its rate. The caller keeps the value finite and
    // not negative; a value beyond any song is held inside the transport's range.
    void setPosition(double seconds);

    // Plays the song's samples at their own rate, keeping the position in the song. Rates outside
    // what audio files use are ignored (they would make the converter ask for absurd block sizes).
    void setSourceSampleRate(double rate);
    // The rate of a WAV file's header, or 0 when it cannot be read or is outside that range.
    static double sampleRateOf(const juce::File& wavFile);

    // The master volume as the views hold it; the stage receives it limited to 0..2.
    void setMasterGain(float gain);

    // Loads the three separated tracks, or the song alone into the first track.
    void loadSeparated(const juce::File& vocals, const juce::File& drums, const juce::File& music);
    void loadSong(const juce::File& song);
    void unloadTracks();
    // One track's levels and separation-balance weight; an index outside the mixer is ignored.
    void setTrackLevels(int index, float gain, float pan, bool muted, float balance);
    void setTrackMuted(int index, bool muted);

private:
    TrackMixer mixer;
    GainControl masterStage;
    Transport transport; // after the stage and the mixer it pulls from, so it goes first
};
