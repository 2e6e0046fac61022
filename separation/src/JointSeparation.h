#pragma once

#include "Analysis.h"
#include "DrumSplit.h"
#include "Pitch.h"

#include <functional>
#include <vector>

namespace separation::detail {

// Where the diagnoses step into Advanced and Automatic HQ to swap one stage's result for what the
// true stems give; both left empty, the engine runs as it ships.
struct JointHooks {
    // The drum split, before the melody is tracked (its span of the progress is empty).
    std::function<void(const Analysis&, DrumSplit&, Span)> adjustDrums;
    // The tracked melody, after the voice detector and before voicing is carried over the
    // releases.
    std::function<void(std::vector<MelodyFrame>&)> adjustMelody;
    // With it, the voice's band's features are handed out frame by frame (VoiceBand.h) and its
    // learnt model is not applied (to train it on what the rules before it give).
    std::function<void(int, const float*)> voiceFeatures;
    // The shares that the voice's learnt model gives the band's cells (frames x cells), before the
    // rules around it use them (the trainer sets the model's overall level with it).
    std::function<void(std::vector<float>&)> adjustVoiceShares;
};

// "Advanced" and, with `voiceOnly`, "Automatic HQ" on a song that is valid and not empty.
Stems separateJointly(const Audio& song, bool voiceOnly, Span span, const JointHooks& hooks = {});

} // namespace separation::detail
