#pragma once

#include <vector>

namespace separation::detail {

// The bass line: its fundamental per frame (0 where no bass sounds), from harmonic summation of
// its partials between 90 and 700 Hz (above most of a kick's body) in a magnitude spectrogram
// (frames x bins, a transform of `fftSize` points), smoothed along time by dynamic programming
// over each frame's strongest candidates with a state for silence.
struct BassSettings {
    double lowestHz = 30.0;
    double highestHz = 250.0;
    double floorHz = 90.0;    // partials summed from here
    double ceilingHz = 700.0; // up to here
    float unvoiced = 0.25f;   // silence's score, against the song's strong frames
    float jumpCost = 0.04f;   // per semitone, up to 1
    float switchCost = 0.3f;  // between sounding and silent
};

std::vector<float> trackBass(const std::vector<float>& magnitude, int frames, int bins, double sampleRate, int fftSize,
                             const BassSettings& settings = {});

// The drums' model in the lowest bins, where a kick's body and a bass note share the same few
// bins. A bass note holds its level for longer than a kick's body lasts, so what the mixture holds
// over its own level kept along time (a morphological opening: the least level over a short
// window, then the most of those) is more a hit's than a note's; and at the bass's own partials
// such a rise is as likely the note's attack, so there it counts for less. The drums' model
// (magnitudes, frames x bins) moves towards that excess below `topHz`. `harmonic` is the tonal
// side of the drum split, on which the bass is tracked.
struct LowDrumSettings {
    double topHz = 220.0;
    double holdSeconds = 0.15; // longer than a kick's body, shorter than most bass notes
    float share = 0.85f;       // of the excess's magnitude
    float onPartials = 0.4f;   // of that at the bass's partials
    double partialWidth = 0.6; // bins, standard deviation of a partial's lobe
    float weight = 0.65f;      // of the excess against the model it refines
};

// How close `hz` lies to a partial of a note at `f0` (its fundamental counted from the first
// partial up): 1 on a partial, falling as a Gaussian of `width` bins on either side.
float partialLobe(double hz, float f0, double binHz, double width);

// What the refinement found, for the low band's learnt model: the excess (magnitudes, frames x
// `bins`, the bins below `topHz`) and the bass line (per frame, as `trackBass`).
struct LowDrumTrace {
    std::vector<float> excess;
    int bins = 0;
    std::vector<float> bass;
};

void refineLowDrums(const std::vector<float>& magnitude, const std::vector<float>& harmonic, int frames, int bins,
                    double sampleRate, int fftSize, const LowDrumSettings& settings, std::vector<float>& drums,
                    LowDrumTrace* trace = nullptr);

} // namespace separation::detail
