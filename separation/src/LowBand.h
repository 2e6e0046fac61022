#pragma once

#include <vector>

namespace separation::detail {

// The lowest octaves, where a kick's body and the bass share the same few bins, are where the
// drums go most wrong, and there each of the drum split's rules (the medians, the templates, the
// onset rule, the opening against the bass line) is right in some cells and wrong in others. A
// small network, trained offline on rendered songs whose true stems are known, weighs them
// together with the cell's neighbourhood along time and frequency into the drums' share of the
// cell's power. Its weights live in LowBandWeights.cpp, written by varnu-separation-train.

// Below this, the network gives the drums' and the rest's models.
constexpr double lowBandTopHz = 300.0;
constexpr int lowBandFeatureCount = 38;

int lowBandBins(int bins, double sampleRate, int fftSize);

// What the network looks at. Frames x bins arrays unless said; "low" arrays are frames x
// lowBandBins.
struct LowBandInputs {
    const std::vector<float>* magnitude = nullptr; // the mixture's
    const std::vector<float>* drums = nullptr;     // the drums' model so far (magnitude)
    const std::vector<float>* harmonic = nullptr;  // the rest's model so far (magnitude)
    const std::vector<float>* splitShare = nullptr;    // low: the medians' drum share
    const std::vector<float>* templateShare = nullptr; // low: the templates' drum share
    const std::vector<float>* onset = nullptr;         // low: the onset rule's magnitude
    const std::vector<float>* excess = nullptr; // frames x excessBins: the opening's excess
    int excessBins = 0;
    const std::vector<float>* bass = nullptr; // per frame, the bass line's fundamental or 0
    int frames = 0;
    int bins = 0;
    double sampleRate = 0.0;
    int fftSize = 0;
};

// Rows of lowBandFeatureCount, one per cell below the top, frame by frame (t * lowBins + k).
std::vector<float> lowBandFeatures(const LowBandInputs& in);

// The drums' share of the cell's power, in (0, 1), from its row of features.
float lowBandShare(const float* features);

} // namespace separation::detail
