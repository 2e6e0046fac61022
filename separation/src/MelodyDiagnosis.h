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

} // namespace separation::detail
