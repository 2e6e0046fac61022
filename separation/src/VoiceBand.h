#pragma once

#include "Analysis.h"
#include "Pitch.h"

#include <functional>
#include <vector>

namespace separation::detail {

// The voice's model rests on the melody tracker's path, which follows held sung notes well and
// spoken or rapped syllables hardly at all; and an instrument's lead with vibrato looks to it like
// a voice. A small network, trained offline on rendered songs whose true stems are known (sung,
// spoken, rapped and voiceless leads), reads each cell of the voice's band with its neighbourhood,
// its place in the stereo field and what the rules made of it, and gives the voice's share of the
// cell's power. Its weights live in VoiceBandWeights.cpp, written by
// varnu-separation-train-voice.

// The band the network decides in: below it the bass and the kick's body, above it the voice's
// sibilants, too little of its energy to pay for the cells.
constexpr double voiceBandLowHz = 100.0;
constexpr double voiceBandTopHz = 6000.0;

// The cell's frequency as hat functions an octave apart (100 Hz to 6.4 kHz), then what the rules
// give and the cell's neighbourhood.
constexpr int voiceBandHats = 7;
constexpr int voiceBandVocalsFeature = voiceBandHats; // the rules' voice model over the mixture
constexpr int voiceBandMusicFeature = voiceBandHats + 1;
constexpr int voiceBandDrumsFeature = voiceBandHats + 2;
constexpr int voiceBandFeatureCount = voiceBandHats + 30;

// Bins [first, last) of the band.
struct VoiceBandRange {
    int first = 0, last = 0;
    int count() const { return last - first; }
};
VoiceBandRange voiceBandRange(int bins, double sampleRate, int fftSize);

// What the network looks at: the analysis, and the rules' models (powers) of the voice (with its
// reverberation), the drums and the music, the melody's harmonic mask (0 to 1) and the melody
// (frequency 0 where unvoiced) it came from. Frames x bins arrays.
struct VoiceBandInputs {
    const Analysis* analysis = nullptr;
    const std::vector<float>* vocals = nullptr;
    const std::vector<float>* drums = nullptr;
    const std::vector<float>* music = nullptr;
    const std::vector<float>* mask = nullptr;
    const std::vector<MelodyFrame>* melody = nullptr;
};

// Hands out the band's rows of features frame by frame: `perFrame(t, rows)`, rows of
// voiceBandFeatureCount for bins first to last - 1, valid only during the call.
void voiceBandFeatures(const VoiceBandInputs& in, const std::function<void(int, const float*)>& perFrame);

// The voice's share of each band cell's power, in (0, 1), frames x range.count().
std::vector<float> voiceBandShares(const VoiceBandInputs& in);

// How plainly the network hears a voice around each frame. On a song without one it still gives an
// instrument's lead (a guitar or flute with vibrato, a string line) part of the band here and
// there, but seldom much of the band's power even for a moment; a voice, sung, rapped or spoken,
// has such moments within a few seconds of every syllable. `voicedShare` is, frame by frame, the
// share of the band's power that the network gives the voice; the evidence is that share averaged
// over ±50 ms (a syllable's peak rather than a single frame's, which an instrument's onset can
// give), at its largest within ±3 s.
std::vector<float> voiceEvidence(const std::vector<float>& voicedShare, double framesPerSecond);

// The network on rows of features (count rows), shares written to `shares`.
void voiceBandNetwork(const float* features, std::size_t count, float* shares);

} // namespace separation::detail
