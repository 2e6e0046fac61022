#pragma once

// The separation engine: splits a song into its lead vocals and a drum-less mix.
//
// Everything here is plain C++ over FFTW (no JUCE), so that the separation service can link it on
// its own. All functions are deterministic (the same input gives the same output, bit for bit,
// whatever the number of threads) and reentrant (any number of calls may run at once on different
// threads). Songs are separated in overlapping blocks (BlockSettings): each block is analysed with
// some of the song on either side of it and the blocks' results are cross-faded, so memory does not
// grow with the song's length (about 200 MB per minute of stereo 44.1 kHz audio in a block, times
// the blocks worked on at once, which BlockSettings::memoryBudget bounds), and the blocks run on a
// pool of threads. "Advanced" takes about one
// twentieth of the song's duration or less on one core of a current desktop processor.
//
// Callers rebuild the other tracks by subtraction: drums = song - drumless, music = drumless - vocals.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace separation {

enum class Algorithm {
    automaticHq, // vocals only where a voice is detected, silence elsewhere
    genericHq,   // vocals guided by the lead melody's pitch track, from a drum-less mix
    advanced,    // the best this engine does: all cues, joint stereo refinement of the three tracks
};

// "advanced", "generic-hq", "automatic-hq" (the names command lines and tools use).
const char* algorithmName(Algorithm algorithm) noexcept;
// The algorithm with that name; throws std::invalid_argument for any other text.
Algorithm algorithmFromName(std::string_view name);

// Planar audio: channels[c][i] is sample i of channel c. Every channel has the same length.
struct Audio {
    double sampleRate = 44100.0;
    std::vector<std::vector<float>> channels;

    std::size_t channelCount() const noexcept { return channels.size(); }
    std::size_t frameCount() const noexcept { return channels.empty() ? 0 : channels.front().size(); }
};

struct Stems {
    Audio vocals;   // the lead vocals
    Audio drumless; // the song without its drums (vocals and music)
};

// Reports the fraction of the work done, from 0 to 1, never decreasing; called often (several
// times a second of work, first with 0 and last with 1) on the calling thread only, whatever
// threads the blocks run on. Returning false
// cancels: the running function stops at once, without calling again, by throwing Cancelled (the
// longest stretch between two calls is a small fraction of a second even for long songs).
using Progress = std::function<bool(double fraction)>;

class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("separation cancelled") {}
};

// How a song is cut into blocks. Each block hands on `blockSeconds` of the song (a song no longer
// than that is one block, separated whole) and is analysed with `contextSeconds` more on either
// side, so that what the engine learns over time (the melody's path, the drum and instrument
// templates, the stereo images, the accompaniment's level beside the voice) sees the block's
// surroundings; neighbours are cross-faded over `fadeSeconds` around their border with weights
// that sum to one, so the tracks still add up to the song. Peak memory follows the blocks worked
// on at once × (blockSeconds + 2 × contextSeconds), whatever the song's length: as many as there
// are threads, but no more than fit in `memoryBudget` by the engine's estimate of a block's working
// memory (always at least one, however long a block), so more processors do not mean more memory.
struct BlockSettings {
    double blockSeconds = 30.0;
    double contextSeconds = 6.0; // at least half of fadeSeconds
    double fadeSeconds = 2.0;    // at most blockSeconds
    int threads = 0;             // worker threads; 0: one per processor (never more than blocksInFlight)
    int blocksInFlight = 3;      // blocks read and not yet handed on, at most
    // Bytes for the blocks being worked on at once: two stereo blocks of the default length at
    // up to 48 kHz, which keeps the separation service under 500 MB.
    std::size_t memoryBudget = std::size_t{448} << 20;
};

// Input rules for every function below; breaking one throws std::invalid_argument with a text
// that says which: one or two channels of equal length, a sample rate from 8 kHz to 384 kHz, and
// only finite samples. Empty audio is valid and gives empty results. The results have the input's
// sample rate, channel count and length. Wrong BlockSettings also throw std::invalid_argument.

// Separates a song with one algorithm.
Stems separate(const Audio& song, Algorithm algorithm, const Progress& progress = {}, const BlockSettings& blocks = {});

// The stages that "Generic HQ" runs one after the other (the separation service offers them as
// separate requests): drum removal, pitch tracking of the lead melody on the drum-less mix, and
// vocal extraction guided by that pitch track. separate(song, Algorithm::genericHq) gives the same
// result as these three calls in a row.

// The song without its drums.
Audio removeDrums(const Audio& song, const Progress& progress = {}, const BlockSettings& blocks = {});

// The fundamental frequency of the lead melody over time.
struct PitchTrack {
    double hopSeconds = 0.0;        // estimate i describes the time i * hopSeconds
    std::vector<float> frequencies; // Hz; 0 where there is no melody (or no voice)
    std::vector<float> confidences; // 0 to 1, one per estimate
};

// Tracks the lead melody of `audio` (normally a drum-less mix). With detectVoice the track is
// also cut to where a singing voice is detected; without it, it follows the melody wherever one is
// salient.
PitchTrack trackPitch(const Audio& audio, bool detectVoice, const Progress& progress = {},
                      const BlockSettings& blocks = {});

// A pitch track as text, one line per estimate: "<time s> <frequency Hz> <confidence>", after a
// first line "varnu-pitch 1 <hop s>". parsePitchTrack reads that text back and throws
// std::invalid_argument for anything else.
std::string formatPitchTrack(const PitchTrack& track);
PitchTrack parsePitchTrack(std::string_view text);

// The lead vocals of `song`, found in its drum-less mix along the given pitch track. `drumless`
// must have the song's sample rate and channel count; a shorter one counts as silent after its end.
Audio extractVocals(const Audio& song, const Audio& drumless, const PitchTrack& pitch, const Progress& progress = {},
                    const BlockSettings& blocks = {});

// ---------------------------------------------------------------------------------------------
// Streaming: the same functions over audio that need not be in memory (files of any length). The
// engine reads each block and its context when it starts it and hands the finished samples on in
// order; the results are the same as those of the functions above on the same samples.

// Where a song is read from. read() may be called from any of the engine's threads, one call at a
// time, for any stretch in any order.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual double sampleRate() const = 0;
    virtual std::size_t channelCount() const = 0;
    virtual std::size_t frameCount() const = 0;
    // Fills `out` with frames [first, first + count): channelCount() channels of `count` samples.
    virtual void read(std::size_t first, std::size_t count, Audio& out) = 0;
};

// Where a result goes: write() receives the next samples in order (the chunks add up to the
// source's length), on the calling thread.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void write(const Audio& chunk) = 0;
};

// Advanced or Automatic HQ (Generic HQ runs as its three stages below; std::invalid_argument).
void separate(AudioSource& song, Algorithm algorithm, AudioSink& vocals, AudioSink& drumless,
              const Progress& progress = {}, const BlockSettings& blocks = {});
void removeDrums(AudioSource& song, AudioSink& drumless, const Progress& progress = {},
                 const BlockSettings& blocks = {});
PitchTrack trackPitch(AudioSource& audio, bool detectVoice, const Progress& progress = {},
                      const BlockSettings& blocks = {});
void extractVocals(AudioSource& song, AudioSource& drumless, const PitchTrack& pitch, AudioSink& vocals,
                   const Progress& progress = {}, const BlockSettings& blocks = {});

} // namespace separation
