#include "VoiceBand.h"
#include "LowBand.h"
#include "SmallNetwork.h"
#include "VoiceBandWeights.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

namespace separation::detail {

namespace {

// std::min(hi, std::max(lo, x)) on values rather than references, which loops can run side by side.
float clamp(float x, float lo, float hi) {
    const float above = lo < x ? x : lo;
    return above < hi ? above : hi;
}

// The root of power / mixture, at most 2 (0 where the mixture is silent). Written so that a loop
// of it runs side by side, with the same values to the bit: the division always happens (by the
// smallest float where the mixture is 0, then not used), and for the non-negative powers here
// the root of the ratio clamped at 4 is the ratio's root clamped at 2.
float ratio(float power, float mixture) {
    const float q = power / std::max(mixture, std::numeric_limits<float>::denorm_min());
    const float root = std::sqrt(clamp(q, 0.0f, 4.0f));
    return mixture > 0.0f ? root : 0.0f;
}

// Means of v over [t - reach, t + reach] (clipped to the ends), for every t.
std::vector<float> runningMean(const std::vector<float>& v, int reach) {
    const int n = static_cast<int>(v.size());
    std::vector<float> out(v.size(), 0.0f);
    double sum = 0.0;
    int count = 0;
    for (int t = 0; t < reach && t < n; ++t) {
        sum += v[static_cast<std::size_t>(t)];
        ++count;
    }
    for (int t = 0; t < n; ++t) {
        if (t + reach < n) {
            sum += v[static_cast<std::size_t>(t + reach)];
            ++count;
        }
        if (t - reach - 1 >= 0) {
            sum -= v[static_cast<std::size_t>(t - reach - 1)];
            --count;
        }
        out[static_cast<std::size_t>(t)] = count > 0 ? static_cast<float>(sum / count) : 0.0f;
    }
    return out;
}

float median(std::vector<float> values) {
    if (values.empty())
        return 0.0f;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The band's regions for the per-frame measures: the voice's fundamentals and first formant, its
// second formant, its brightness and consonants.
constexpr std::array<double, 2> regionEdges{500.0, 2000.0};
constexpr int regions = static_cast<int>(regionEdges.size()) + 1;

} // namespace

VoiceBandRange voiceBandRange(int bins, double sampleRate, int fftSize) {
    const double binHz = sampleRate / fftSize;
    VoiceBandRange r;
    r.first = std::min(bins, static_cast<int>(std::ceil(voiceBandLowHz / binHz)));
    r.last = std::max(r.first, std::min(bins, static_cast<int>(std::ceil(voiceBandTopHz / binHz))));
    return r;
}

namespace {

// Where the features sit in a row, for the network's shortcut below: the hats depend on the bin
// alone, and these on the frame alone.
constexpr int voicedFeature = voiceBandHats + 4;
constexpr int confidenceFeature = voiceBandHats + 5;
constexpr int firstFrameFeature = voiceBandHats + 22; // the onset, the envelope, the share under the lobes

constexpr bool perFrameFeature(int i) {
    return i == voicedFeature || i == confidenceFeature || i >= firstFrameFeature;
}

// Rounds a band's bins up to whole vectors of eight.
std::size_t columnStride(int count) {
    return (static_cast<std::size_t>(count) + 7) / 8 * 8;
}

// The features of each frame as columns: feature i of bin first + j at columns[i * stride + j],
// stride = columnStride(count) (the padding stays zero).
void voiceBandColumns(const VoiceBandInputs& in, const std::function<void(int, const float*)>& perFrame) {
    const Analysis& a = *in.analysis;
    const int frames = a.frames, bins = a.bins;
    const VoiceBandRange band = voiceBandRange(bins, a.sampleRate, a.size());
    if (frames <= 0 || band.count() <= 0)
        return;
    const double binHz = a.sampleRate / a.size();
    const double hopSeconds = a.stft->hop() / a.sampleRate;
    const std::vector<float>& magnitude = a.magnitude;
    // Levels (natural log) of the band and two bins either side, relative to the song's loud
    // cells there, so that nothing depends on the song's gain.
    const int lo = std::max(0, band.first - 2), hi = std::min(bins, band.last + 2), width = hi - lo;
    std::vector<float> level(static_cast<std::size_t>(frames) * width);
    {
        std::vector<float> cells;
        cells.reserve(static_cast<std::size_t>(frames) * band.count());
        for (int t = 0; t < frames; ++t)
            for (int k = band.first; k < band.last; ++k)
                cells.push_back(magnitude[static_cast<std::size_t>(t) * bins + k]);
        const auto at = cells.begin() + static_cast<std::ptrdiff_t>(cells.size() * 95 / 100);
        std::nth_element(cells.begin(), at, cells.end());
        const float reference = std::max(1e-9f, *at);
        const float floor = 1e-4f * reference;
        for (int t = 0; t < frames; ++t)
            for (int k = lo; k < hi; ++k)
                level[static_cast<std::size_t>(t) * width + (k - lo)] =
                    std::log((magnitude[static_cast<std::size_t>(t) * bins + k] + floor) / reference);
    }
    // Per frame and region: the energy against the song's median, and its modulation at the rate
    // of syllables (the energy over ±23 ms less that over ±150 ms, its size averaged over
    // ±125 ms): speech and rap come and go several times a second, held notes and pads do not.
    const auto framesFor = [&](double seconds) {
        return std::max(1, static_cast<int>(std::lround(seconds / hopSeconds)));
    };
    std::array<int, regions + 1> regionBins{};
    regionBins[0] = band.first;
    for (int r = 0; r + 1 < regions; ++r)
        regionBins[static_cast<std::size_t>(r) + 1] = std::clamp(
            static_cast<int>(std::ceil(regionEdges[static_cast<std::size_t>(r)] / binHz)), band.first, band.last);
    regionBins[regions] = band.last;
    std::array<std::vector<float>, regions> energy, modulation;
    for (int r = 0; r < regions; ++r) {
        std::vector<float>& e = energy[static_cast<std::size_t>(r)];
        e.resize(static_cast<std::size_t>(frames));
        for (int t = 0; t < frames; ++t) {
            double sum = 0.0;
            for (int k = regionBins[static_cast<std::size_t>(r)]; k < regionBins[static_cast<std::size_t>(r) + 1];
                 ++k) {
                const double x = magnitude[static_cast<std::size_t>(t) * bins + k];
                sum += x * x;
            }
            e[static_cast<std::size_t>(t)] = static_cast<float>(std::log(sum + 1e-12));
        }
        const std::vector<float> shorter = runningMean(e, framesFor(0.023));
        const std::vector<float> longer = runningMean(e, framesFor(0.15));
        std::vector<float> swing(static_cast<std::size_t>(frames));
        for (std::size_t t = 0; t < swing.size(); ++t)
            swing[t] = std::min(10.0f, std::abs(shorter[t] - longer[t]));
        modulation[static_cast<std::size_t>(r)] = runningMean(swing, framesFor(0.125));
        const float middle = median(e);
        for (float& v : e)
            v = clamp(v - middle, -10.0f, 10.0f);
    }
    std::vector<int> regionOf(static_cast<std::size_t>(band.count()));
    for (int k = band.first; k < band.last; ++k) {
        int r = 0;
        while (r + 1 < regions && k >= regionBins[static_cast<std::size_t>(r) + 1])
            ++r;
        regionOf[static_cast<std::size_t>(k - band.first)] = r;
    }
    // The cell's frequency as hat functions an octave apart.
    std::vector<float> hats(static_cast<std::size_t>(band.count()) * voiceBandHats);
    for (int k = band.first; k < band.last; ++k) {
        const double octave = std::log2(std::max(1.0, k * binHz) / voiceBandLowHz);
        for (int j = 0; j < voiceBandHats; ++j)
            hats[static_cast<std::size_t>(k - band.first) * voiceBandHats + j] =
                static_cast<float>(std::max(0.0, 1.0 - std::abs(octave - j)));
    }
    std::vector<int> octaveOf(static_cast<std::size_t>(band.count()));
    for (int k = band.first; k < band.last; ++k)
        octaveOf[static_cast<std::size_t>(k - band.first)] = std::clamp(
            static_cast<int>(std::floor(std::log2(std::max(1.0, k * binHz) / voiceBandLowHz))), 0, voiceBandHats - 2);
    std::array<int, 6> steps{};
    {
        const std::array<double, 3> offsets{0.0116, 0.035, 0.07};
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            steps[2 * i] = -framesFor(offsets[i]);
            steps[2 * i + 1] = framesFor(offsets[i]);
        }
    }
    // The stereo image over ±2 frames: the coherence of the two channels, the side's power over
    // the middle's and the level difference (a centred lead has little side and no difference).
    const bool stereo = a.spectra.size() == 2;
    const int reach = 2;
    std::vector<double> ll(static_cast<std::size_t>(band.count())), rr(ll.size()), re(ll.size()), im(ll.size());
    const auto slide = [&](int t, double sign) {
        if (!stereo || t < 0 || t >= frames)
            return;
        for (int k = band.first; k < band.last; ++k) {
            const std::size_t i = static_cast<std::size_t>(t) * bins + k, j = static_cast<std::size_t>(k - band.first);
            const Complex l = a.spectra[0][i], r = a.spectra[1][i];
            const Complex c = l * std::conj(r);
            ll[j] += sign * std::norm(l);
            rr[j] += sign * std::norm(r);
            re[j] += sign * c.real();
            im[j] += sign * c.imag();
        }
    };
    for (int t = 0; t < reach; ++t)
        slide(t, 1.0);
    const std::size_t stride = columnStride(band.count());
    std::vector<float> columns(stride * voiceBandFeatureCount, 0.0f);
    float previousFlux = 0.0f;
    for (int t = 0; t < frames; ++t) {
        slide(t + reach, 1.0);
        slide(t - reach - 1, -1.0);
        const std::size_t row = static_cast<std::size_t>(t) * bins;
        const float* here = level.data() + static_cast<std::size_t>(t) * width;
        // The band's rise from the frame before: onsets of syllables and notes.
        float flux = 0.0f;
        if (t > 0) {
            const float* before = here - width;
            for (int k = band.first; k < band.last; ++k)
                flux += std::max(0.0f, here[k - lo] - before[k - lo]);
            flux /= static_cast<float>(band.count());
        }
        const float onset = clamp(std::max(flux, previousFlux), 0.0f, 5.0f);
        previousFlux = flux;
        // The frame's envelope, octave by octave against its whole band, and how much of it lies
        // under the melody's lobes: a voice's formants and an instrument's register differ there,
        // which a cell and its near neighbours cannot show.
        std::array<double, voiceBandHats - 1> octaves{};
        double total = 0.0, lobes = 0.0;
        for (int k = band.first; k < band.last; ++k) {
            const double x = static_cast<double>(magnitude[row + k]) * magnitude[row + k];
            octaves[static_cast<std::size_t>(octaveOf[static_cast<std::size_t>(k - band.first)])] += x;
            total += x;
            lobes += x * (*in.mask)[row + k];
        }
        std::array<float, voiceBandHats - 1> envelope{};
        for (std::size_t j = 0; j < envelope.size(); ++j)
            envelope[j] = clamp(static_cast<float>(std::log((octaves[j] + 1e-9 * total + 1e-30) / (total + 1e-30))),
                                -12.0f, 0.0f);
        const float underLobes = total > 0.0 ? static_cast<float>(lobes / total) : 0.0f;
        const MelodyFrame pitch = (*in.melody)[static_cast<std::size_t>(t)];
        // Feature by feature along the band's bins, each a loop that runs side by side.
        const int count = band.count();
        const auto column = [&](int feature) { return columns.data() + static_cast<std::size_t>(feature) * stride; };
        const float* magnitudeRow = magnitude.data() + row + band.first;
        const float* hereBand = here + (band.first - lo);
        if (t == 0)
            for (int h = 0; h < voiceBandHats; ++h)
                for (int j = 0; j < count; ++j)
                    column(h)[j] = hats[static_cast<std::size_t>(j) * voiceBandHats + h];
        int n = voiceBandHats;
        static_assert(voiceBandVocalsFeature == voiceBandHats && voiceBandMusicFeature == voiceBandHats + 1 &&
                      voiceBandDrumsFeature == voiceBandHats + 2);
        for (const std::vector<float>* model : {in.vocals, in.music, in.drums}) {
            float* out = column(n++);
            const float* power = model->data() + row + band.first;
            for (int j = 0; j < count; ++j)
                out[j] = ratio(power[j], magnitudeRow[j] * magnitudeRow[j]);
        }
        {
            float* out = column(n++);
            const float* mask = in.mask->data() + row + band.first;
            for (int j = 0; j < count; ++j)
                out[j] = clamp(mask[j], 0.0f, 1.0f);
        }
        assert(n == voicedFeature && n + 1 == confidenceFeature);
        std::fill_n(column(n++), count, pitch.frequency > 0.0f ? 1.0f : 0.0f);
        std::fill_n(column(n++), count, clamp(pitch.confidence, 0.0f, 1.0f));
        {
            float* out = column(n++);
            for (int j = 0; j < count; ++j)
                out[j] = clamp(hereBand[j], -12.0f, 3.0f);
        }
        for (const int step : steps) {
            const int u = std::clamp(t + step, 0, frames - 1);
            const float* there = level.data() + static_cast<std::size_t>(u) * width + (band.first - lo);
            float* out = column(n++);
            for (int j = 0; j < count; ++j)
                out[j] = clamp(there[j] - hereBand[j], -10.0f, 10.0f);
        }
        for (const int step : {-2, -1, 1, 2}) {
            float* out = column(n++);
            for (int j = 0; j < count; ++j) {
                const int m = std::clamp(band.first + j + step, lo, hi - 1);
                out[j] = clamp(here[m - lo] - hereBand[j], -10.0f, 10.0f);
            }
        }
        {
            float* coherence = column(n++);
            float* sideOverMiddle = column(n++);
            float* leftOverRight = column(n++);
            if (stereo) {
                for (int j = 0; j < count; ++j) {
                    const double p = ll[j] * rr[j];
                    const double cross = re[j] * re[j] + im[j] * im[j];
                    coherence[j] = p > 0.0 ? static_cast<float>(std::min(1.0, cross / p)) : 1.0f;
                }
                for (int j = 0; j < count; ++j) {
                    const double side = ll[j] + rr[j] - 2.0 * re[j], middle = ll[j] + rr[j] + 2.0 * re[j];
                    const double tiny = 1e-12 * (ll[j] + rr[j]) + 1e-30;
                    sideOverMiddle[j] = clamp(
                        static_cast<float>(std::log((std::max(0.0, side) + tiny) / (std::max(0.0, middle) + tiny))),
                        -8.0f, 2.0f);
                    leftOverRight[j] =
                        clamp(static_cast<float>(std::abs(std::log((ll[j] + tiny) / (rr[j] + tiny)))), 0.0f, 8.0f);
                }
            } else if (t == 0) {
                std::fill_n(coherence, count, 1.0f);
                std::fill_n(sideOverMiddle, count, -8.0f);
                std::fill_n(leftOverRight, count, 0.0f);
            }
        }
        {
            float* energyOut = column(n++);
            float* modulationOut = column(n++);
            for (int j = 0; j < count; ++j) {
                const auto r = static_cast<std::size_t>(regionOf[static_cast<std::size_t>(j)]);
                energyOut[j] = energy[r][static_cast<std::size_t>(t)];
                modulationOut[j] = modulation[r][static_cast<std::size_t>(t)];
            }
        }
        assert(n == firstFrameFeature);
        std::fill_n(column(n++), count, onset);
        for (const float e : envelope)
            std::fill_n(column(n++), count, e);
        std::fill_n(column(n++), count, underLobes);
        assert(n == voiceBandFeatureCount);
        perFrame(t, columns.data());
    }
}

} // namespace

void voiceBandFeatures(const VoiceBandInputs& in, const std::function<void(int, const float*)>& perFrame) {
    const Analysis& a = *in.analysis;
    const VoiceBandRange band = voiceBandRange(a.bins, a.sampleRate, a.size());
    const auto count = static_cast<std::size_t>(band.count());
    const std::size_t stride = columnStride(band.count());
    std::vector<float> rows(count * voiceBandFeatureCount);
    voiceBandColumns(in, [&](int t, const float* columns) {
        for (std::size_t j = 0; j < count; ++j)
            for (std::size_t i = 0; i < static_cast<std::size_t>(voiceBandFeatureCount); ++i)
                rows[j * voiceBandFeatureCount + i] = columns[i * stride + j];
        perFrame(t, rows.data());
    });
}

namespace {

using VoiceLayer = FoldedLayer<voiceBandFeatureCount, voiceband::hiddenUnits>;

const VoiceLayer& voiceLayer() {
    using namespace voiceband;
    static const VoiceLayer layer(featureMean, featureScale, hiddenWeights, hiddenBias);
    return layer;
}

} // namespace

namespace {

// Eight cells side by side through every sum, as one vector (the hidden units are too few to fill
// the vectors across them, and the compiler left the plain loops scalar).
using Lanes = NetworkLanes;
constexpr std::size_t lanes = networkLanes;
// For loading eight floats from anywhere in one go (copying them in through memcpy made two
// halves, which the whole vector's load then waited on).
typedef float UnalignedLanes __attribute__((vector_size(32), aligned(4), may_alias));

// The hidden layer split by what the features vary with, for a whole frame of the band at once:
// the hats' part is fixed per bin and the frame's measures' part per frame, so only the cell's
// own features are summed cell by cell.
struct SplitLayer {
    static constexpr int cellCount = [] {
        int n = 0;
        for (int i = voiceBandHats; i < voiceBandFeatureCount; ++i)
            n += perFrameFeature(i) ? 0 : 1;
        return n;
    }();
    std::array<int, cellCount> cellFeature{};
    std::array<std::array<float, cellCount>, voiceband::hiddenUnits> cellWeights{};

    explicit SplitLayer(const VoiceLayer& layer) {
        int c = 0;
        for (int i = voiceBandHats; i < voiceBandFeatureCount; ++i)
            if (!perFrameFeature(i))
                cellFeature[static_cast<std::size_t>(c++)] = i;
        for (std::size_t h = 0; h < cellWeights.size(); ++h)
            for (std::size_t c = 0; c < cellFeature.size(); ++c)
                cellWeights[h][c] = layer.weights[h][static_cast<std::size_t>(cellFeature[c])];
    }
};

// The shares of one frame's bins from its columns: binSums holds each hidden unit's sum over the
// hats (hiddenUnits rows of stride), written by the first call of a band (set `fresh`).
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void columnsNetwork(const float* columns, std::size_t stride, std::size_t count, float* binSums, bool fresh,
                    float* shares) {
    using namespace voiceband;
    const VoiceLayer& layer = voiceLayer();
    static const SplitLayer split(layer);
    constexpr auto units = static_cast<std::size_t>(hiddenUnits);
    if (fresh)
        for (std::size_t h = 0; h < units; ++h)
            for (std::size_t j = 0; j < stride; ++j) {
                float sum = 0.0f;
                for (std::size_t i = 0; i < static_cast<std::size_t>(voiceBandHats); ++i)
                    sum += layer.weights[h][i] * columns[i * stride + j];
                binSums[h * stride + j] = sum;
            }
    std::array<float, units> frameSums{};
    for (std::size_t h = 0; h < units; ++h) {
        float sum = layer.bias[h];
        for (std::size_t i = static_cast<std::size_t>(voiceBandHats);
             i < static_cast<std::size_t>(voiceBandFeatureCount); ++i)
            if (perFrameFeature(static_cast<int>(i)))
                sum += layer.weights[h][i] * columns[i * stride];
        frameSums[h] = sum;
    }
    std::array<Lanes, SplitLayer::cellCount> x;
    for (std::size_t r0 = 0; r0 < count; r0 += lanes) {
        for (std::size_t c = 0; c < x.size(); ++c)
            x[c] = *reinterpret_cast<const UnalignedLanes*>(
                columns + static_cast<std::size_t>(split.cellFeature[c]) * stride + r0);
        Lanes out = Lanes{} + outputBias;
        // Four hidden units at a time: four sums in flight rather than one waiting on its own
        // additions (each still adds its terms in the same order).
        static_assert(units % 4 == 0);
        for (std::size_t h = 0; h < units; h += 4) {
            std::array<Lanes, 4> sum;
            for (std::size_t u = 0; u < 4; ++u) {
                sum[u] = *reinterpret_cast<const UnalignedLanes*>(binSums + (h + u) * stride + r0);
                sum[u] += frameSums[h + u];
            }
            for (std::size_t c = 0; c < x.size(); ++c)
                for (std::size_t u = 0; u < 4; ++u)
                    sum[u] += split.cellWeights[h + u][c] * x[c];
            for (std::size_t u = 0; u < 4; ++u) {
                rationalTanh(sum[u]);
                out += outputWeights[h + u] * sum[u];
            }
        }
        const std::size_t n = std::min(lanes, count - r0);
        for (std::size_t q = 0; q < n; ++q)
            shares[r0 + q] = 1.0f / (1.0f + std::exp(-out[q]));
    }
}

} // namespace

// Built for AVX2 as well, picked at load time: the same multiplies and adds in the same order on
// either, only more of them side by side.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void voiceBandNetwork(const float* features, std::size_t count, float* shares) {
    networkOnRows(voiceLayer(), voiceband::outputWeights, voiceband::outputBias, features, count, shares);
}

std::vector<float> voiceEvidence(const std::vector<float>& voicedShare, double framesPerSecond) {
    // Over ±50 ms the spoken lines' evidence held between syllables; over ±0.15 s it fell there.
    constexpr double momentSeconds = 0.05, reachSeconds = 3.0;
    const std::size_t frames = voicedShare.size();
    const auto halfMoment = static_cast<std::size_t>(std::lround(momentSeconds * framesPerSecond));
    const auto reach = static_cast<std::size_t>(std::lround(reachSeconds * framesPerSecond));
    std::vector<double> sums(frames + 1, 0.0);
    for (std::size_t t = 0; t < frames; ++t)
        sums[t + 1] = sums[t] + voicedShare[t];
    std::vector<float> moments(frames);
    for (std::size_t t = 0; t < frames; ++t) {
        const std::size_t lo = t > halfMoment ? t - halfMoment : 0, hi = std::min(frames, t + halfMoment + 1);
        moments[t] = static_cast<float>((sums[hi] - sums[lo]) / static_cast<double>(hi - lo));
    }
    std::vector<float> evidence(frames);
    for (std::size_t t = 0; t < frames; ++t) {
        const std::size_t lo = t > reach ? t - reach : 0, hi = std::min(frames, t + reach + 1);
        evidence[t] = *std::max_element(moments.begin() + static_cast<std::ptrdiff_t>(lo),
                                        moments.begin() + static_cast<std::ptrdiff_t>(hi));
    }
    return evidence;
}

std::vector<float> voiceBandShares(const VoiceBandInputs& in) {
    const Analysis& a = *in.analysis;
    const VoiceBandRange band = voiceBandRange(a.bins, a.sampleRate, a.size());
    const auto count = static_cast<std::size_t>(band.count());
    const std::size_t stride = columnStride(band.count());
    std::vector<float> shares(static_cast<std::size_t>(a.frames) * count);
    std::vector<float> binSums(static_cast<std::size_t>(voiceband::hiddenUnits) * stride);
    voiceBandColumns(in, [&](int t, const float* columns) {
        columnsNetwork(columns, stride, count, binSums.data(), t == 0,
                       shares.data() + static_cast<std::size_t>(t) * count);
    });
    return shares;
}

} // namespace separation::detail
