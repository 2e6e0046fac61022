/*
 * Runs the joint separation with one intermediate result edited or replaced through a hook, and
 * builds training rows for two band models from a song and its true drums. The two separation
 * functions check their inputs, return silence for an empty song and otherwise hand a JointHooks
 * to separateJointly. The two training functions share trainingRows, which analyses song and drums
 * and passes both to a lambda; there splitDrums yields the features through a tap, while
 * projectionAt yields targets and weights. Row n of the targets and weights has to describe the
 * same cell as feature row n.
 */
#include "Diagnosis.h"

#include "Analysis.h"
#include "DrumSplit.h"
#include "JointSeparation.h"
#include "LowBand.h"
#include "MidBand.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>

namespace separation::detail {
namespace {

// A true stem must line up with its song cell for cell.
void validateTrueStem(const Audio& song, const Audio& stem) {
    validate(stem, "true stem");
    // Later code uses one flat cell index for song and stem alike, and projectionAt walks the
    // stem's spectra by the mixture's channel count, so a mismatch would pair wrong cells or read
    // past the end.
    if (stem.channelCount() != song.channelCount() || stem.sampleRate != song.sampleRate ||
        stem.frameCount() != song.frameCount())
        throw std::invalid_argument("true stem: needs the song's length, sample rate and channel count");
}

// The true stems' magnitudes in place of the drum split's below `belowHz`.
void replaceLowBand(const Analysis& a, DrumSplit& split, const Audio& trueDrums, const Audio& trueRest, double belowHz,
                    Span span) {
    const Analysis drums = analyse(trueDrums, span.sub(0.0, 0.5));
    const Analysis rest = analyse(trueRest, span.sub(0.5, 1.0));
    // Rounded up to whole bins and capped at the spectrum: with bins 10 Hz apart, 95 Hz and 100 Hz
    // both give 10, so bins 0 to 9 are replaced and bin 10 keeps the split's own values.
    const int top = std::min(a.bins, static_cast<int>(std::ceil(belowHz / (a.sampleRate / a.size()))));
    for (int t = 0; t < a.frames; ++t)
        for (int k = 0; k < top; ++k) {
            const std::size_t i = static_cast<std::size_t>(t) * a.bins + k;
            split.drums[i] = drums.magnitude[i];
            split.harmonic[i] = rest.magnitude[i];
        }
}

// A true stem's projection on the mixture at cell i, summed over the channels, and the mixture's
// power there.
std::pair<double, double> projectionAt(const Analysis& mix, const Analysis& stem, std::size_t i) {
    double along = 0.0, power = 0.0;
    for (std::size_t c = 0; c < mix.spectra.size(); ++c) {
        // The part of the stem in phase with the mixture. Over the power it is the real gain that
        // brings the mixture closest to the stem: mixture 2 and stem 1 give 2 / 4 = 0.5. A stem in
        // opposite phase gives a negative sum, which the callers clamp to 0.
        along += (stem.spectra[c][i] * std::conj(mix.spectra[c][i])).real();
        power += std::norm(mix.spectra[c][i]);
    }
    return {along, power};
}

// Training rows of one song: `fill(rows, mix, drums, span)` with both analysed, after the checks
// every trainer's song needs.
template <typename Fill> LowBandRows trainingRows(const Audio& song, const Audio& drums, Fill&& fill) {
    validate(song, "song");
    validateTrueStem(song, drums);
    if (song.frameCount() == 0)
        return LowBandRows{};
    return withProgress({}, [&](Span span) {
        LowBandRows rows;
        const Analysis a = analyse(song, span);
        const Analysis d = analyse(drums, span);
        fill(rows, a, d, span);
        return rows;
    });
}

} // namespace

Stems separateAdvancedAdjusted(const Audio& song, const std::function<void(std::vector<MelodyFrame>&)>& adjust) {
    validate(song, "song");
    if (song.frameCount() == 0)
        return Stems{silentLike(song), silentLike(song)};
    JointHooks hooks;
    hooks.adjustMelody = adjust;
    return withProgress({}, [&](Span all) { return separateJointly(song, false, all, hooks); });
}

Stems separateAdvancedWithTrueLowDrums(const Audio& song, const Audio& drums, const Audio& rest, double belowHz) {
    validate(song, "song");
    validateTrueStem(song, drums);
    // Just the format is checked here; that `rest` is the song minus `drums` is up to the caller.
    validateTrueStem(song, rest);
    if (song.frameCount() == 0)
        return Stems{silentLike(song), silentLike(song)};
    JointHooks hooks;
    // Captures the arguments by reference, so the hook must not be called after this function has
    // returned.
    hooks.adjustDrums = [&](const Analysis& a, DrumSplit& split, Span span) {
        replaceLowBand(a, split, drums, rest, belowHz, span);
    };
    return withProgress({}, [&](Span all) { return separateJointly(song, false, all, hooks); });
}

LowBandRows lowBandTrainingRows(const Audio& song, const Audio& drums) {
    return trainingRows(song, drums, [](LowBandRows& rows, const Analysis& a, const Analysis& d, Span span) {
        DrumSplitTaps taps;
        taps.lowFeatures = &rows.features;
        splitDrums(a, span, taps);
        // Taken over the whole spectrum, not just the low band, so the weights are relative to all
        // of the drums.
        double drumEnergy = 0.0;
        for (const auto& spectrum : d.spectra)
            for (const Complex& z : spectrum)
                drumEnergy += std::norm(z);
        const int low = lowBandBins(a.bins, a.sampleRate, a.size());
        rows.targets.resize(static_cast<std::size_t>(a.frames) * low);
        rows.weights.resize(rows.targets.size());
        for (int t = 0; t < a.frames; ++t)
            for (int k = 0; k < low; ++k) {
                const std::size_t i = static_cast<std::size_t>(t) * a.bins + k;
                const auto [along, power] = projectionAt(a, d, i);
                // `i` steps through full spectra, `r` through rows packed to `low` bins: with 1000
                // bins and low = 40, frame 2, bin 3 is i = 2003 and r = 83.
                const std::size_t r = static_cast<std::size_t>(t) * low + k;
                rows.targets[r] = power > 0.0 ? static_cast<float>(std::clamp(along / power, 0.0, 1.0)) : 0.0f;
                rows.weights[r] = drumEnergy > 0.0 ? static_cast<float>(power / drumEnergy) : 0.0f;
            }
    });
}

LowBandRows midBandTrainingRows(const Audio& song, const Audio& drums, unsigned seed) {
    return trainingRows(song, drums, [seed](LowBandRows& rows, const Analysis& a, const Analysis& d, Span span) {
        const MidBandRange band = midBandRange(a.bins, a.sampleRate, a.size());
        double drumEnergy = 0.0, bandPower = 0.0;
        for (const auto& spectrum : d.spectra)
            for (const Complex& z : spectrum)
                drumEnergy += std::norm(z);
        // Shares and powers are gathered before splitDrums runs, because the tap needs them, and
        // the mean power of the whole band, from its first call on.
        std::vector<float> power(static_cast<std::size_t>(a.frames) * band.count()), along(power.size());
        for (int t = 0; t < a.frames; ++t)
            for (int k = band.first; k < band.last; ++k) {
                const std::size_t i = static_cast<std::size_t>(t) * a.bins + k;
                const auto [s, p] = projectionAt(a, d, i);
                const std::size_t j = static_cast<std::size_t>(t) * band.count() + (k - band.first);
                power[j] = static_cast<float>(p);
                along[j] = static_cast<float>(s);
                bandPower += p;
            }
        const double meanPower = bandPower / std::max<double>(1.0, static_cast<double>(power.size()));
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        DrumSplitTaps taps;
        taps.midFeatures = [&](int t, const float* features) {
            for (int j = 0; j < band.count(); ++j) {
                const std::size_t c = static_cast<std::size_t>(t) * band.count() + j;
                const double p = power[c];
                // A silent cell is kept with probability 1/64, one of mean power with 3/64, and
                // from 31.5 times the mean upwards every cell is kept.
                const double keep = std::min(1.0, 1.0 / 64.0 + p / (32.0 * meanPower));
                // One number is drawn per cell in the order the frames arrive, so the same seed
                // repeats the selection only if that order stays the same. The generator and the
                // rows have no lock: calls to the tap must not overlap. Silent drums leave the
                // rows empty.
                if (uniform(random) >= keep || drumEnergy <= 0.0)
                    continue;
                const float* row = features + static_cast<std::size_t>(j) * midBandFeatureCount;
                rows.features.insert(rows.features.end(), row, row + midBandFeatureCount);
                rows.targets.push_back(p > 0.0 ? static_cast<float>(std::clamp(along[c] / p, 0.0, 1.0)) : 0.0f);
                // Dividing by `keep` makes up for the cells dropped: one kept with probability
                // 3/64 counts 64/3 times, so the expected total weight equals that of all cells.
                rows.weights.push_back(static_cast<float>(p / drumEnergy / keep));
            }
        };
        splitDrums(a, span, taps);
    });
}

} // namespace separation::detail
