#pragma once

#include "VoiceBand.h"

namespace separation::detail::voiceband {

constexpr int hiddenUnits = 32;

// features are standardised ((x - mean) * scale), then tanh(hiddenWeights x + hiddenBias), then
// the logistic function of outputWeights . hidden + outputBias.
extern const float featureMean[voiceBandFeatureCount];
extern const float featureScale[voiceBandFeatureCount];
extern const float hiddenWeights[hiddenUnits][voiceBandFeatureCount];
extern const float hiddenBias[hiddenUnits];
extern const float outputWeights[hiddenUnits];
extern const float outputBias;

} // namespace separation::detail::voiceband
