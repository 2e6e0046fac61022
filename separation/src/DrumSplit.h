#pragma once

#include "Analysis.h"

#include <functional>
#include <vector>

namespace separation::detail {

// Drums: harmonic/percussive separation. The first pass compares the mixture smoothed along time
// (harmonic) and along frequency (percussive), with a residual for what is clearly neither; the
// residual (mostly reverberation and the noisy parts of held notes) stays with the harmonic part,
// which measured better than sharing it with the drums. A second pass smooths each estimate along
// its own direction again (kernel backfitting) and splits the mixture anew: the first pass's
// percussive estimate still holds note onsets that the frequency median of the estimate itself
// no longer finds vertical. Templates learnt from the song judge every cell again, rules for a
// kick's body refine the lowest octaves, and below 300 Hz and from there to 4 kHz learnt models
// weigh all their verdicts together.

struct DrumSplit {
    std::vector<float> harmonic; // magnitude
    std::vector<float> drums;    // magnitude
};

// Where the trainers take the learnt models' features: with `lowFeatures`, the low band's are
// handed out there, with `midFeatures` the band's up to 4 kHz frame by frame (MidBand.h), and that
// model is not applied (to train it on what the rules before it give).
struct DrumSplitTaps {
    std::vector<float>* lowFeatures = nullptr;
    std::function<void(int, const float*)> midFeatures;
};

DrumSplit splitDrums(const Analysis& a, Span span, const DrumSplitTaps& taps = {});

} // namespace separation::detail
