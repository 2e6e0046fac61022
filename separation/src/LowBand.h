#pragma once

#include <algorithm>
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
// The cell's frequency as hat functions every 25 Hz from 0 to the top, then the rules' models.
constexpr int lowBandHats = static_cast<int>(lowBandTopHz / 25.0) + 1;
constexpr int lowBandDrumsFeature = lowBandHats;    // the drums' model over the mixture
constexpr int lowBandRestFeature = lowBandHats + 1; // the rest's model over the mixture
constexpr int lowBandFeatureCount = lowBandHats + 25;

int lowBandBins(int bins, double sampleRate, int fftSize);

// What the network looks at. Frames x bins arrays unless said; "low" arrays are frames x
// lowBandBins.
struct LowBandInputs {
    const std::vector<float>* magnitude = nullptr;     // the mixture's
    const std::vector<float>* drums = nullptr;         // the drums' model so far (magnitude)
    const std::vector<float>* harmonic = nullptr;      // the rest's model so far (magnitude)
    const std::vector<float>* splitShare = nullptr;    // low: the medians' drum share
    const std::vector<float>* templateShare = nullptr; // low: the templates' drum share
    const std::vector<float>* onset = nullptr;         // low: the onset rule's magnitude
    const std::vector<float>* excess = nullptr;        // frames x excessBins: the opening's excess
    int excessBins = 0;
    const std::vector<float>* bass = nullptr; // per frame, the bass line's fundamental or 0
    int frames = 0;
    int bins = 0;
    double sampleRate = 0.0;
    int fftSize = 0;
};

// Rows of lowBandFeatureCount, one per cell below the top, frame by frame (t * lowBins + k).
std::vector<float> lowBandFeatures(const LowBandInputs& in);

// tanh by a rational function, exact to float rounding, that the compiler can run on several
// values at once (the library's tanh was a third of the network's time), in place: on a float, or
// on a vector of floats (each network's lanes), with the same operations in the same order. The
// trainer uses it too.
template <typename T> [[gnu::always_inline]] inline void rationalTanh(T& x) {
    // std::min(top, std::max(-top, x)), written so that it also reads on vectors (a NaN becomes
    // -top, as the scalar form always made it).
    constexpr float top = 7.90531110763549805f;
    x = -top < x ? x : T{} - top;
    x = x < top ? x : T{} + top;
    const T x2 = x * x;
    T p = x2 * -2.76076847742355e-16f + 2.00018790482477e-13f;
    p = x2 * p + -8.60467152213735e-11f;
    p = x2 * p + 5.12229709037114e-08f;
    p = x2 * p + 1.48572235717979e-05f;
    p = x2 * p + 6.37261928875436e-04f;
    p = x2 * p + 4.89352455891786e-03f;
    p = x * p;
    T q = x2 * 1.19825839466702e-06f + 1.18534705686654e-04f;
    q = x2 * q + 2.26843463243900e-03f;
    q = x2 * q + 4.89352518554385e-03f;
    x = p / q;
}

inline float lowBandTanh(float x) {
    rationalTanh(x);
    return x;
}

// The drums' share of each cell's power, in (0, 1), from its row of features.
void lowBandShares(const std::vector<float>& features, std::vector<float>& shares);

} // namespace separation::detail
