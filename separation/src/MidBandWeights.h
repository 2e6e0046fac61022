#pragma once

#include "MidBand.h"

namespace separation::detail::midband {

constexpr int hiddenUnits = 32;

// features are standardised ((x - mean) * scale), then tanh(hiddenWeights x + hiddenBias), then
// the logistic function of outputWeights . hidden + outputBias.
extern const float featureMean[midBandFeatureCount];
extern const float featureScale[midBandFeatureCount];
extern const float hiddenWeights[hiddenUnits][midBandFeatureCount];
extern const float hiddenBias[hiddenUnits];
extern const float outputWeights[hiddenUnits];
extern const float outputBias;

} // namespace separation::detail::midband
