#pragma once

#include "Analysis.h"

#include <vector>

namespace separation::detail {

// Drums: harmonic/percussive separation. The first pass compares the mixture smoothed along time
// (harmonic) and along frequency (percussive), with a residual for what is clearly neither; the
// residual (mostly reverberation and the noisy parts of held notes) stays with the harmonic part,
// which measured better than sharing it with the drums. A second pass smooths each estimate along
// its own direction again (kernel backfitting) and splits the mixture anew: the first pass's
// percussive estimate still holds note onsets that the frequency median of the estimate itself
// no longer finds vertical. Templates learnt from the song judge every cell again, rules for a
// kick's body refine the lowest octaves, and below 300 Hz a learnt model weighs all their verdicts
// together.

struct DrumSplit {
    std::vector<float> harmonic; // magnitude
    std::vector<float> drums;    // magnitude
};

// With `lowFeatures`, the low band's features are handed out there and its learnt model is not
// applied (to train it on what the rules before it give).
DrumSplit splitDrums(const Analysis& a, Span span, std::vector<float>* lowFeatures = nullptr);

} // namespace separation::detail
