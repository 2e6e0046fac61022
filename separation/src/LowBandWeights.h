#pragma once

#include "LowBand.h"

namespace separation::detail::lowband {

constexpr int hiddenUnits = 128;

// features are standardised ((x - mean) * scale), then tanh(hiddenWeights x + hiddenBias), then
// the logistic function of outputWeights . hidden + outputBias.
extern const float featureMean[lowBandFeatureCount];
extern const float featureScale[lowBandFeatureCount];
extern const float hiddenWeights[hiddenUnits][lowBandFeatureCount];
extern const float hiddenBias[hiddenUnits];
extern const float outputWeights[hiddenUnits];
extern const float outputBias;

} // namespace separation::detail::lowband
