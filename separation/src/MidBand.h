#pragma once

#include "Analysis.h"

#include <functional>
#include <vector>

namespace separation::detail {

// From 300 Hz to 4 kHz the drums are a snare's body and ring, the toms' upper partials and the
// hats' and cymbals' lower noise, beside the notes' attacks, a strummed chord's scratch and the
// voice's consonants: the medians and the templates each judge a cell alone, and each is wrong
// where the other is right. As below 300 Hz, a small network trained offline on rendered songs
// whose true stems are known weighs their verdicts with the cell's neighbourhood into the drums'
// share of the cell's power. Its weights live in MidBandWeights.cpp, written by
// varnu-separation-train --band mid.

constexpr double midBandTopHz = 4000.0;

// The cell's frequency as hat functions half an octave apart from 300 Hz, then the rules' models.
constexpr int midBandHats = 9;
constexpr int midBandDrumsFeature = midBandHats;    // the drums' model over the mixture
constexpr int midBandRestFeature = midBandHats + 1; // the rest's model over the mixture
constexpr int midBandFeatureCount = midBandHats + 28;

// Bins [first, last) of the band: from the low band's top to 4 kHz.
struct MidBandRange {
    int first = 0, last = 0;
    int count() const { return last - first; }
};
MidBandRange midBandRange(int bins, double sampleRate, int fftSize);

// What the network looks at: the analysis, the drums' and the rest's models so far (magnitudes,
// frames x bins), and the medians' and the templates' drum shares of the band's cells (frames x
// range.count()).
struct MidBandInputs {
    const Analysis* analysis = nullptr;
    const std::vector<float>* drums = nullptr;
    const std::vector<float>* harmonic = nullptr;
    const std::vector<float>* splitShare = nullptr;
    const std::vector<float>* templateShare = nullptr;
};

// Hands out the band's rows of features frame by frame, in order: `perFrame(t, rows)`, rows of
// midBandFeatureCount for the range's bins, valid only during the call. A frame's rows read the
// drums' and the rest's models of that frame alone, so the call may change them.
void midBandFeatures(const MidBandInputs& in, const std::function<void(int, const float*)>& perFrame);

// The drums' share of each row's cell, in (0, 1): count rows of features in, count shares out.
void midBandShares(const float* features, std::size_t count, float* shares);

} // namespace separation::detail
