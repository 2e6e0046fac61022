#pragma once

#include "Pitch.h"
#include "separation/Separation.h"

#include <functional>
#include <vector>

namespace separation::detail {

// Advanced with the tracked melody (after the voice detector, before voicing is carried over the
// releases) handed to `adjust` first: the evaluator swaps parts of it for the true vocals' pitch to
// see what each kind of tracking error costs. Frame t of the melody is centred on (t - 1) hops.
Stems separateAdvancedAdjusted(const Audio& song, const std::function<void(std::vector<MelodyFrame>&)>& adjust);

// Advanced with the drums' and the rest's models below `belowHz` taken from the true stems (their
// magnitudes, `drums` and `rest` = mix - drums): what a perfect model of the lowest octaves, where
// a kick's body and the bass share the bins, would give. Both need the song's length, rate and
// channel count.
Stems separateAdvancedWithTrueLowDrums(const Audio& song, const Audio& drums, const Audio& rest, double belowHz);

// What the low band's learnt model is trained on, per song: each cell's features below its top
// (as the engine computes them, before the model), the share of the mixture that best gives the
// true drums there (their projection on the mixture, over its power, in [0, 1]) and the cell's
// weight (the mixture's power there over the whole true drums' energy: a song's SDR counts its
// error against its own drums).
struct LowBandRows {
    std::vector<float> features;
    std::vector<float> targets;
    std::vector<float> weights;
};

LowBandRows lowBandTrainingRows(const Audio& song, const Audio& drums);

// The same for the band from 300 Hz to 4 kHz (MidBand.h), whose cells are too many to keep all:
// they are sampled with a probability that grows with their power (every cell has at least 1 in
// 64, drawn from `seed`) and weighed up by its inverse, so that the loud cells, where the error
// lies, are all kept.
LowBandRows midBandTrainingRows(const Audio& song, const Audio& drums, unsigned seed);

} // namespace separation::detail
