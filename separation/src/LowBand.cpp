/*
 * Works out, for each time-frequency cell at the bottom of the spectrum, what share of its power
 * belongs to the drums. lowBandFeatures turns the mixture, the two models and the earlier rules'
 * verdicts into one row of numbers per cell, and lowBandShares runs each row through a network
 * with one hidden layer. splitDrums writes the shares back into its models, or hands the rows to a
 * trainer instead. Cells keep the order t * low + k throughout, and the numbers within a row have
 * to stay in the order of the weights' tables.
 */
#include "LowBand.h"
#include "BandFeatures.h"
#include "Bass.h"
#include "LowBandWeights.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace separation::detail {

using namespace bandfeatures;

// Counts the bins whose frequency k * sampleRate / fftSize lies below lowBandTopHz. splitDrums
// sizes its per-cell vectors with the same call, so both must pass the same arguments for their
// indices to agree.
int lowBandBins(int bins, double sampleRate, int fftSize) {
    return std::min(bins, static_cast<int>(std::ceil(lowBandTopHz / (sampleRate / fftSize))));
}

// Reads magnitude, drums and harmonic as frames x bins, splitShare, templateShare and onset as
// frames x low, excess as frames x excessBins, and bass as one value per frame.
std::vector<float> lowBandFeatures(const LowBandInputs& in) {
    const int frames = in.frames, bins = in.bins;
    const int low = lowBandBins(bins, in.sampleRate, in.fftSize);
    std::vector<float> rows(static_cast<std::size_t>(frames) * low * lowBandFeatureCount);
    // The percentile below reads an element of the sorted cells, so there must be at least one.
    if (frames <= 0 || low <= 0)
        return rows;
    const double binHz = in.sampleRate / in.fftSize;
    // The inputs carry no hop, so frames are taken to lie a quarter of the FFT apart.
    const double hopSeconds = in.fftSize / 4.0 / in.sampleRate;
    const auto size = static_cast<std::size_t>(bins);
    const std::vector<float>& magnitude = *in.magnitude;
    // Levels in the natural log relative to the song's loud low cells, so that nothing depends on
    // the song's gain.
    std::vector<float> lowCells;
    lowCells.reserve(static_cast<std::size_t>(frames) * low);
    for (int t = 0; t < frames; ++t)
        for (int k = 0; k < low; ++k)
            lowCells.push_back(magnitude[static_cast<std::size_t>(t) * size + k]);
    std::sort(lowCells.begin(), lowCells.end());
    // The 95th percentile: of 200 cells, the one at index 190. The lower bound keeps the division
    // and the logarithm finite for a silent song.
    const float reference = std::max(1e-9f, lowCells[lowCells.size() * 95 / 100]);
    // An empty cell thus comes out at ln(0.0001), about -9.2, instead of minus infinity.
    const float floor = 1e-4f * reference;
    std::vector<float> level(static_cast<std::size_t>(frames) * low);
    for (int t = 0; t < frames; ++t)
        for (int k = 0; k < low; ++k)
            level[static_cast<std::size_t>(t) * low + k] =
                std::log((magnitude[static_cast<std::size_t>(t) * size + k] + floor) / reference);
    // Per frame: the low band's energy, and the drums' model's energy above 1.5 kHz (a kick's
    // beater and the kit's other hits show there, where the drums are told apart well).
    const int highFrom = std::min(bins, static_cast<int>(std::ceil(1500.0 / binHz)));
    std::vector<float> lowEnergy(static_cast<std::size_t>(frames)), highDrums(static_cast<std::size_t>(frames));
    for (int t = 0; t < frames; ++t) {
        const std::size_t row = static_cast<std::size_t>(t) * size;
        double e = 0.0, h = 0.0;
        for (int k = 0; k < low; ++k)
            e += static_cast<double>(magnitude[row + k]) * magnitude[row + k];
        // These bins lie in the range that the middle band's network overwrites later, so
        // splitDrums has to build these features before it applies that network.
        for (int k = highFrom; k < bins; ++k)
            h += static_cast<double>((*in.drums)[row + k]) * (*in.drums)[row + k];
        lowEnergy[static_cast<std::size_t>(t)] = static_cast<float>(std::log(e + 1e-12));
        highDrums[static_cast<std::size_t>(t)] = static_cast<float>(std::log(h + 1e-12));
    }
    const float lowMedian = median(lowEnergy), highMedian = median(highDrums);
    const std::array<int, 8> steps = contextSteps(hopSeconds);
    // A silent cell gives 0 rather than a division by zero.
    const auto ratio = [](float x, float m) { return m > 0.0f ? clamp(x / m, 0.0f, 2.0f) : 0.0f; };
    for (int t = 0; t < frames; ++t) {
        const std::size_t row = static_cast<std::size_t>(t) * size;
        const float f0 = (*in.bass)[static_cast<std::size_t>(t)];
        const float lowNow = clamp(lowEnergy[static_cast<std::size_t>(t)] - lowMedian, -10.0f, 10.0f);
        const float lowRise = rise(lowEnergy, t);
        const float highNow = clamp(highDrums[static_cast<std::size_t>(t)] - highMedian, -10.0f, 10.0f);
        const float highRise = rise(highDrums, t);
        for (int k = 0; k < low; ++k) {
            float* f = rows.data() + (static_cast<std::size_t>(t) * low + k) * lowBandFeatureCount;
            int n = 0;
            const double hz = k * binHz;
            // Overlapping triangles 25 Hz apart encode the frequency: at 40 Hz the one centred on
            // 25 Hz gives 0.4, the one on 50 Hz 0.6 and the others 0.
            for (int j = 0; j < lowBandHats; ++j)
                f[n++] = static_cast<float>(std::max(0.0, 1.0 - std::abs(hz - 25.0 * j) / 25.0));
            const float m = magnitude[row + k];
            const std::size_t lowCell = static_cast<std::size_t>(t) * low + k;
            static_assert(lowBandDrumsFeature == lowBandHats && lowBandRestFeature == lowBandHats + 1);
            f[n++] = ratio((*in.drums)[row + k], m);
            f[n++] = ratio((*in.harmonic)[row + k], m);
            f[n++] = clamp((*in.splitShare)[lowCell], 0.0f, 1.0f);
            f[n++] = clamp((*in.templateShare)[lowCell], 0.0f, 1.0f);
            f[n++] = ratio((*in.onset)[lowCell], m);
            f[n++] = k < in.excessBins ? ratio((*in.excess)[static_cast<std::size_t>(t) * in.excessBins + k], m) : 0.0f;
            f[n++] = f0 > 0.0f ? partialLobe(hz, f0, binHz, LowDrumSettings{}.partialWidth) : 0.0f;
            // Tells a frame without a bass pitch from a cell that is merely far from the bass's
            // partials, as the lobe can be 0 in both.
            f[n++] = f0 > 0.0f ? 1.0f : 0.0f;
            const float here = level[lowCell];
            for (const int step : steps) {
                // Past either end of the song the edge frame stands in, so the first frame's
                // backward differences are 0.
                const int u = std::clamp(t + step, 0, frames - 1);
                f[n++] = clamp(level[static_cast<std::size_t>(u) * low + k] - here, -10.0f, 10.0f);
            }
            for (const int step : {-2, -1, 1, 2}) {
                const int j = std::clamp(k + step, 0, bins - 1);
                // Computed afresh because k + 2 can reach above the low band, where level has no
                // entries.
                const float other = std::log((magnitude[row + j] + floor) / reference);
                f[n++] = clamp(other - here, -10.0f, 10.0f);
            }
            f[n++] = clamp(here, -12.0f, 3.0f);
            f[n++] = lowNow;
            f[n++] = lowRise;
            f[n++] = highNow;
            f[n++] = highRise;
            assert(n == lowBandFeatureCount);
        }
    }
    return rows;
}

namespace {

// The hidden layer with the features' standardisation folded in, laid out feature by feature so
// that the sums over the hidden units run side by side.
struct FoldedLayer {
    std::array<float, static_cast<std::size_t>(lowBandFeatureCount) * lowband::hiddenUnits> weights{};
    std::array<float, lowband::hiddenUnits> bias{};

    // Scaling and centring go into the weights and bias: weight * scale * (x - mean) + bias equals
    // w * x + b. With weight 2, scale 0.5, mean 3 and bias 1, w is 1 and b is -2, so x = 5 gives 3
    // either way.
    FoldedLayer() {
        using namespace lowband;
        for (int h = 0; h < hiddenUnits; ++h) {
            double b = hiddenBias[h];
            for (int i = 0; i < lowBandFeatureCount; ++i) {
                const float w = hiddenWeights[h][i] * featureScale[i];
                weights[static_cast<std::size_t>(i) * hiddenUnits + h] = w;
                b -= static_cast<double>(w) * featureMean[i];
            }
            bias[static_cast<std::size_t>(h)] = static_cast<float>(b);
        }
    }
};

} // namespace

// Built for AVX2 as well, picked at load time: the sums are the same multiplies and adds in the same
// order on either, only more of them side by side.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void lowBandShares(const std::vector<float>& features, std::vector<float>& shares) {
    using namespace lowband;
    // Built once, on the first call, and only read afterwards.
    static const FoldedLayer layer;
    const std::size_t rows = features.size() / lowBandFeatureCount;
    shares.resize(rows);
    // A few rows at a time, so that the output sums, each a chain of dependent adds in the hidden
    // units' order, run side by side across the rows instead of one after the other.
    constexpr std::size_t together = 8;
    std::array<std::array<float, hiddenUnits>, together> s{};
    for (std::size_t r0 = 0; r0 < rows; r0 += together) {
        const std::size_t n = std::min(together, rows - r0);
        for (std::size_t q = 0; q < n; ++q) {
            const float* x = features.data() + (r0 + q) * lowBandFeatureCount;
            std::array<float, hiddenUnits>& sq = s[q];
            sq = layer.bias;
            for (int i = 0; i < lowBandFeatureCount; ++i) {
                const float xi = x[i];
                const float* w = layer.weights.data() + static_cast<std::size_t>(i) * hiddenUnits;
                for (int h = 0; h < hiddenUnits; ++h)
                    sq[static_cast<std::size_t>(h)] += w[h] * xi;
            }
            for (float& v : sq)
                v = lowBandTanh(v);
        }
        std::array<float, together> out;
        out.fill(outputBias);
        // Runs over all eight slots even when the last batch is shorter, which keeps the inner
        // loop's length fixed. With 11 rows, the second batch fills three slots; the other five
        // hold leftovers whose sums are never stored.
        for (int h = 0; h < hiddenUnits; ++h)
            for (std::size_t q = 0; q < together; ++q)
                out[q] += outputWeights[h] * s[q][static_cast<std::size_t>(h)];
        // The logistic function keeps the share within 0 and 1, which splitDrums needs to take the
        // roots of both q and 1 - q.
        for (std::size_t q = 0; q < n; ++q)
            shares[r0 + q] = 1.0f / (1.0f + std::exp(-out[q]));
    }
}

} // namespace separation::detail
