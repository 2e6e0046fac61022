#pragma once

#include <functional>
#include <vector>

namespace separation::detail {

// Per-song spectral templates for the drums. A song's drums are a handful of samples struck over
// and over, so templates learnt from the cells the harmonic/percussive split is sure of explain
// the drums' other cells too (the tonal body of a kick, a hit under a held chord), while templates
// learnt from the harmonic side explain note onsets that the split took for drums.
//
// Non-negative matrix factorisation (Kullback-Leibler divergence, multiplicative updates, a fixed
// number of iterations and a fixed-seed start, so the result is the same on every run) of the
// magnitudes summed into bands of about an eighth of an octave: first of the split's drums and
// harmonic part apart, each for its own templates, then of the mixture with both sets together.
struct DrumTemplateSettings {
    // A kit is a few samples; with more templates the spare ones learnt note onsets from the split
    // (4 to 6 measured alike, 8 a little worse once cymbal decays were held with the drums).
    int drumComponents = 6;
    int harmonicComponents = 16;
    // Few iterations: the refit starts from what was learnt on the split, and the drums measured
    // better when it stays near that than when it converges.
    int learnIterations = 10; // on each part of the split
    int mixIterations = 10;   // on the mixture with both sets
};

// Fills `share` (frames x bins) with the drums' fraction of the mixture's modelled magnitude, in
// [0, 1]. `magnitude`, `drums` and `harmonic` are frames x bins magnitudes. `tick` receives the
// fraction done and may throw to stop.
void drumTemplateShare(const std::vector<float>& magnitude, const std::vector<float>& drums,
                       const std::vector<float>& harmonic, int frames, int bins, double sampleRate, int fftSize,
                       const DrumTemplateSettings& settings, std::vector<float>& share,
                       const std::function<void(double)>& tick);

} // namespace separation::detail
