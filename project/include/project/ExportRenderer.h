#pragma once

#include <engine/TrackMixer.h>

#include <juce_core/juce_core.h>

// Renders the tracks of one separated result offline into WAV files, through a track mixer of its
// own (so playback of the project goes on undisturbed), with the project's gains, pans and
// separation balance applied. One renderer serves one export.
//
// The drums file is the format source: its sample rate, channel count and bit depth govern every
// file of the export. Mono files are written as the average of the rendered left and right
// channels; files of more than two channels are written as the rendered stereo.
class ExportRenderer {
public:
    // The kind passed to writeTrack for the mix of the three tracks.
    static constexpr int mixKind = 3;
    static constexpr int renderBlockSize = 2048;

    ExportRenderer(const juce::File& vocals, const juce::File& drums, const juce::File& music);

    // True when all three track files could be read; without the drums file nothing can be written.
    bool isReady() const { return ready; }

    // The mixer the files are rendered through; set gains, pans and balances here.
    TrackMixer& getMixer() { return mixer; }

    // Writes one track (TrackKind 0 vocals, 1 drums, 2 music) alone and unmuted, or the mix
    // (mixKind) with the recorded mutes, as "<base name>_vocal.wav", "_drums", "_music" or "_mix",
    // with "_selection" when the range is used, into the folder. A name already taken gets the
    // next number in brackets ("Song_drums (2).wav"); no file is ever overwritten. False when the
    // file could not be written completely (no partial file is left).
    bool writeTrack(int kind);

    // Renders the mixer as it stands to the file (replacing it), in the drums file's format, over
    // the range when it is used, else the whole length.
    bool renderTo(const juce::File& file);

    // The file the last writeTrack chose.
    juce::File getLastFile() const { return lastFile; }

    // "vocal", "drums", "music", "mix"; empty for any other kind.
    static juce::String kindSuffix(int kind);
    // The first of "<name>.wav", "<name> (2).wav", "<name> (3).wav"... that does not exist.
    static juce::File firstFreeFile(const juce::File& folder, const juce::String& name);

    juce::File folder;
    juce::String baseName;
    bool drumsMuted = false;
    bool musicMuted = false;
    bool vocalsMuted = false;
    // Seconds; used only when end > start.
    float rangeStart = 0.0f;
    float rangeEnd = 0.0f;
    bool usesRange() const { return rangeEnd > rangeStart; }

private:
    static constexpr juce::int64 kPreroll = 4096;

    bool render(juce::AudioFormatWriter& writer, int outputChannels, juce::int64 start, juce::int64 length);

    TrackMixer mixer;
    bool ready = false;
    juce::File lastFile;
};
