#include "MidBand.h"
#include "BandFeatures.h"
#include "LowBand.h"
#include "MidBandWeights.h"
#include "SmallNetwork.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace separation::detail {

using namespace bandfeatures;

MidBandRange midBandRange(int bins, double sampleRate, int fftSize) {
    MidBandRange range;
    range.first = lowBandBins(bins, sampleRate, fftSize);
    range.last =
        std::max(range.first, std::min(bins, static_cast<int>(std::ceil(midBandTopHz / (sampleRate / fftSize)))));
    return range;
}

void midBandFeatures(const MidBandInputs& in, const std::function<void(int, const float*)>& perFrame) {
    const Analysis& a = *in.analysis;
    const int frames = a.frames, bins = a.bins;
    const MidBandRange band = midBandRange(bins, a.sampleRate, a.size());
    const int count = band.count();
    if (frames <= 0 || count <= 0)
        return;
    const double binHz = a.sampleRate / a.size();
    const double hopSeconds = a.stft->hop() / a.sampleRate;
    const auto size = static_cast<std::size_t>(bins);
    const std::vector<float>& magnitude = a.magnitude;
    // Where a cell sits in the stereo field, -1 (all in the second channel) to 1, and how alike
    // the channels are there; a mono song sits in the middle, alike.
    const bool stereo = a.spectra.size() >= 2;
    const auto panAt = [&](std::size_t i) {
        if (!stereo)
            return 0.0f;
        const float l = std::norm(a.spectra[0][i]), r = std::norm(a.spectra[1][i]);
        return l + r > 0.0f ? (l - r) / (l + r) : 0.0f;
    };
    const auto coherenceAt = [&](std::size_t i) {
        if (!stereo)
            return 1.0f;
        const float l = std::abs(a.spectra[0][i]), r = std::abs(a.spectra[1][i]);
        return l * r > 0.0f ? std::abs(a.spectra[0][i] * std::conj(a.spectra[1][i])) / (l * r) : 1.0f;
    };
    // The song's drums sit where the drums' model's power above the band does (the cymbals and the
    // hits' noise, which the rules tell apart well), the song's notes where the band's power does.
    double drumsPan = 0.0, drumsPower = 0.0, bandPan = 0.0, bandPower = 0.0;
    for (int t = 0; t < frames; ++t)
        for (int k = band.first; k < bins; ++k) {
            const std::size_t i = static_cast<std::size_t>(t) * size + k;
            if (k >= band.last) {
                const double p = static_cast<double>((*in.drums)[i]) * (*in.drums)[i];
                drumsPan += p * panAt(i);
                drumsPower += p;
            } else {
                const double p = static_cast<double>(magnitude[i]) * magnitude[i];
                bandPan += p * panAt(i);
                bandPower += p;
            }
        }
    const auto songDrumsPan = static_cast<float>(drumsPower > 0.0 ? drumsPan / drumsPower : 0.0);
    const auto songBandPan = static_cast<float>(bandPower > 0.0 ? bandPan / bandPower : 0.0);
    const auto bandCell = [&](int t, int j) { return static_cast<std::size_t>(t) * count + j; };
    // Levels in the natural log relative to the song's loud cells of the band, so that nothing
    // depends on the song's gain; kept for the band and the farthest neighbours either side.
    constexpr int reach = 5;
    const int from = std::max(0, band.first - reach), to = std::min(bins, band.last + reach);
    const int width = to - from;
    float reference = 1e-9f;
    {
        std::vector<float> cells(static_cast<std::size_t>(frames) * count);
        for (int t = 0; t < frames; ++t)
            for (int j = 0; j < count; ++j)
                cells[bandCell(t, j)] = magnitude[static_cast<std::size_t>(t) * size + band.first + j];
        const auto at = cells.begin() + static_cast<std::ptrdiff_t>(cells.size() * 95 / 100);
        std::nth_element(cells.begin(), at, cells.end());
        reference = std::max(reference, *at);
    }
    const float floor = 1e-4f * reference;
    std::vector<float> level(static_cast<std::size_t>(frames) * width);
    const auto levelAt = [&](int t, int k) { return level[static_cast<std::size_t>(t) * width + (k - from)]; };
    for (int t = 0; t < frames; ++t)
        for (int k = from; k < to; ++k)
            level[static_cast<std::size_t>(t) * width + (k - from)] =
                std::log((magnitude[static_cast<std::size_t>(t) * size + k] + floor) / reference);
    // Per frame: the band's energy, the drums' model's above the band (a hit's noise and the
    // cymbals, told apart well there) and the mixture's below it (a kick's body).
    const int highFrom = band.last;
    std::vector<float> bandEnergy(static_cast<std::size_t>(frames)), highDrums(bandEnergy.size()),
        lowEnergy(bandEnergy.size());
    for (int t = 0; t < frames; ++t) {
        const std::size_t row = static_cast<std::size_t>(t) * size;
        double e = 0.0, h = 0.0, l = 0.0;
        for (int k = 0; k < band.first; ++k)
            l += static_cast<double>(magnitude[row + k]) * magnitude[row + k];
        for (int k = band.first; k < band.last; ++k)
            e += static_cast<double>(magnitude[row + k]) * magnitude[row + k];
        for (int k = highFrom; k < bins; ++k)
            h += static_cast<double>((*in.drums)[row + k]) * (*in.drums)[row + k];
        bandEnergy[static_cast<std::size_t>(t)] = static_cast<float>(std::log(e + 1e-12));
        highDrums[static_cast<std::size_t>(t)] = static_cast<float>(std::log(h + 1e-12));
        lowEnergy[static_cast<std::size_t>(t)] = static_cast<float>(std::log(l + 1e-12));
    }
    const float bandMedian = median(bandEnergy), highMedian = median(highDrums);
    const std::array<int, 8> steps = contextSteps(hopSeconds);
    // Neighbours along frequency: a note's partial stands out of the bins beside it, a hit's noise
    // does not.
    constexpr std::array<int, 6> neighbours{-5, -2, -1, 1, 2, 5};
    static_assert(neighbours.front() == -reach && neighbours.back() == reach);
    std::vector<float> hats(static_cast<std::size_t>(count) * midBandHats);
    for (int j = 0; j < count; ++j) {
        const double hz = (band.first + j) * binHz;
        const double position = 2.0 * std::log2(std::max(hz, 1.0) / lowBandTopHz);
        for (int h = 0; h < midBandHats; ++h)
            hats[static_cast<std::size_t>(j) * midBandHats + h] =
                static_cast<float>(std::max(0.0, 1.0 - std::abs(position - h)));
    }
    const auto ratio = [](float x, float m) { return m > 0.0f ? clamp(x / m, 0.0f, 2.0f) : 0.0f; };
    std::vector<float> rows(static_cast<std::size_t>(count) * midBandFeatureCount);
    for (int t = 0; t < frames; ++t) {
        const std::size_t row = static_cast<std::size_t>(t) * size;
        const float bandNow = clamp(bandEnergy[static_cast<std::size_t>(t)] - bandMedian, -10.0f, 10.0f);
        const float bandRise = rise(bandEnergy, t);
        const float highNow = clamp(highDrums[static_cast<std::size_t>(t)] - highMedian, -10.0f, 10.0f);
        const float highRise = rise(highDrums, t);
        const float lowRise = rise(lowEnergy, t);
        for (int j = 0; j < count; ++j) {
            const int k = band.first + j;
            float* f = rows.data() + static_cast<std::size_t>(j) * midBandFeatureCount;
            int n = 0;
            for (int h = 0; h < midBandHats; ++h)
                f[n++] = hats[static_cast<std::size_t>(j) * midBandHats + h];
            const float m = magnitude[row + k];
            static_assert(midBandDrumsFeature == midBandHats && midBandRestFeature == midBandHats + 1);
            f[n++] = ratio((*in.drums)[row + k], m);
            f[n++] = ratio((*in.harmonic)[row + k], m);
            f[n++] = clamp((*in.splitShare)[bandCell(t, j)], 0.0f, 1.0f);
            f[n++] = clamp((*in.templateShare)[bandCell(t, j)], 0.0f, 1.0f);
            const float here = levelAt(t, k);
            for (const int step : steps) {
                const int u = std::clamp(t + step, 0, frames - 1);
                f[n++] = clamp(levelAt(u, k) - here, -10.0f, 10.0f);
            }
            for (const int step : neighbours)
                f[n++] = clamp(levelAt(t, std::clamp(k + step, from, to - 1)) - here, -10.0f, 10.0f);
            f[n++] = clamp(here, -12.0f, 3.0f);
            f[n++] = bandNow;
            f[n++] = bandRise;
            f[n++] = highNow;
            f[n++] = highRise;
            f[n++] = lowRise;
            const float pan = panAt(row + k);
            f[n++] = pan;
            f[n++] = std::abs(pan - songDrumsPan);
            f[n++] = std::abs(pan - songBandPan);
            f[n++] = coherenceAt(row + k);
            assert(n == midBandFeatureCount);
        }
        perFrame(t, rows.data());
    }
}

// Built for AVX2 as well, picked at load time: the same multiplies and adds in the same order on
// either, only more of them side by side.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void midBandShares(const float* features, std::size_t count, float* shares) {
    using namespace midband;
    static const FoldedLayer<midBandFeatureCount, hiddenUnits> layer(featureMean, featureScale, hiddenWeights,
                                                                     hiddenBias);
    networkOnRows(layer, outputWeights, outputBias, features, count, shares);
}

} // namespace separation::detail
