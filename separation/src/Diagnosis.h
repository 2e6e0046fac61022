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

} // namespace separation::detail
