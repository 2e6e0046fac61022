#include "DrumSplit.h"

#include "Bass.h"
#include "DrumModel.h"
#include "Hpss.h"
#include "LowBand.h"
#include "MidBand.h"

#include <algorithm>
#include <cmath>

namespace separation::detail {

DrumSplit splitDrums(const Analysis& a, Span span, const DrumSplitTaps& taps) {
    const int low = lowBandBins(a.bins, a.sampleRate, a.size());
    const auto lowCell = [&](int t, int k) { return static_cast<std::size_t>(t) * low + k; };
    std::vector<float> splitShare(static_cast<std::size_t>(a.frames) * low);
    std::vector<float> templateShare(splitShare.size()), onset(splitShare.size());
    const MidBandRange mid = midBandRange(a.bins, a.sampleRate, a.size());
    const auto midCell = [&](int t, int k) { return static_cast<std::size_t>(t) * mid.count() + (k - mid.first); };
    std::vector<float> midSplitShare(static_cast<std::size_t>(a.frames) * mid.count());
    std::vector<float> midTemplateShare(midSplitShare.size());
    HpssSettings settings;
    // About 400 ms along time and 200 Hz along frequency, whatever the sample rate.
    const double hopSeconds = a.stft->hop() / a.sampleRate;
    settings.timeLength = std::max(3, static_cast<int>(std::lround(0.4 / hopSeconds)) | 1);
    settings.frequencyLength = std::max(3, static_cast<int>(std::lround(200.0 / (a.sampleRate / a.size()))) | 1);
    settings.margin = 1.5f;
    DrumSplit split;
    hpssMasks(a.magnitude, a.frames, a.bins, settings, split.harmonic, split.drums, [&](double f) { span(0.6 * f); });
    for (std::size_t i = 0; i < a.cells(); ++i) {
        // harmonic + residual = 1 - percussive
        split.harmonic[i] = (1.0f - split.drums[i]) * a.magnitude[i];
        split.drums[i] *= a.magnitude[i];
    }
    std::vector<float> h(a.cells()), p(a.cells());
    // In this second pass the harmonic part above 700 Hz is judged over 0.2 s rather than 0.4 s:
    // a plucked or struck note that dies away within a fifth of a second is hardly held at all to
    // the long median, which left half of it to the drums, while the cymbals that ring on are kept
    // by the percussive evidence's fade below. The bass and the kicks' bodies keep the longer
    // median (0.15 s measured alike; from 1 or 2 kHz up it gained less, at every frequency it lost).
    const int shortBins = std::min(a.bins, static_cast<int>(std::ceil(700.0 / (a.sampleRate / a.size()))));
    const int shortLength = std::max(3, static_cast<int>(std::lround(0.2 / hopSeconds)) | 1);
    const int blocks = 8;
    for (int b = 0; b < blocks; ++b) {
        // Block 0 is the band below 700 Hz, the others share the rest.
        const int first = b == 0 ? 0 : shortBins + (a.bins - shortBins) * (b - 1) / (blocks - 1);
        const int last = b == 0 ? shortBins : shortBins + (a.bins - shortBins) * b / (blocks - 1);
        medianAlongTime(split.harmonic, a.frames, a.bins, b == 0 ? settings.timeLength : shortLength, h, first, last);
        span(0.6 + 0.2 * (b + 1) / blocks);
    }
    medianAlongFrequency(split.drums, a.bins, settings.frequencyLength, p, 0, a.frames);
    // A drum hit rings on after its attack (the tonal body of kicks and toms, the decay of
    // cymbals) while the frequency median sees only the attack as vertical: let the percussive
    // evidence fade over 0.1 s instead of stopping at once. Notes held for longer still win by
    // their own median along time. Above 4 kHz it fades over 2 s: a crash or ride rings on for
    // seconds there, which the median along time took for a held note, while the notes of a song
    // have little of their own up there (0.3 to 10 s measured, 1 to 3 s best).
    const auto fade = static_cast<float>(std::exp(-hopSeconds / 0.1));
    const auto cymbalFade = static_cast<float>(std::exp(-hopSeconds / 2.0));
    const int cymbalBins = std::min(a.bins, static_cast<int>(4000.0 / (a.sampleRate / a.size())));
    for (int t = 1; t < a.frames; ++t) {
        const float* before = p.data() + static_cast<std::size_t>(t - 1) * a.bins;
        float* now = p.data() + static_cast<std::size_t>(t) * a.bins;
        for (int k = 0; k < a.bins; ++k)
            now[k] = std::max(now[k], (k < cymbalBins ? fade : cymbalFade) * before[k]);
    }
    for (int t = 0; t < a.frames; ++t)
        for (int k = 0; k < a.bins; ++k) {
            const std::size_t i = static_cast<std::size_t>(t) * a.bins + k;
            const float hh = h[i] * h[i], pp = p[i] * p[i];
            const float m = hh + pp > 1e-20f ? pp / (hh + pp) : 0.0f;
            split.drums[i] = m * a.magnitude[i];
            split.harmonic[i] = (1.0f - m) * a.magnitude[i];
            if (k < low)
                splitShare[lowCell(t, k)] = m;
            else if (k < mid.last)
                midSplitShare[midCell(t, k)] = m;
        }
    // Templates learnt per song from the split's two sides, fitted to the mixture, judge every
    // cell again: they tell a recurring drum sample from a note's onset, which look alike to the
    // medians. Their share weighs more than the split's in the drums' model.
    // (The medians' buffers are spent: one holds the share, the other goes.)
    p = std::vector<float>();
    std::vector<float>& share = h;
    drumTemplateShare(a.magnitude, split.drums, split.harmonic, a.frames, a.bins, a.sampleRate, a.size(),
                      DrumTemplateSettings{}, share, [&](double f) { span(0.8 + 0.2 * f); });
    for (std::size_t i = 0; i < a.cells(); ++i) {
        const float magnitude = a.magnitude[i];
        const float fromSplit = magnitude > 0.0f ? split.drums[i] / magnitude : 0.0f;
        const float m = 0.7f * share[i] + 0.3f * fromSplit;
        split.drums[i] = m * magnitude;
        split.harmonic[i] = (1.0f - m) * magnitude;
    }
    for (int t = 0; t < a.frames; ++t) {
        for (int k = 0; k < low; ++k)
            templateShare[lowCell(t, k)] = share[static_cast<std::size_t>(t) * a.bins + k];
        for (int k = mid.first; k < mid.last; ++k)
            midTemplateShare[midCell(t, k)] = share[static_cast<std::size_t>(t) * a.bins + k];
    }
    // The drums are far quieter than the rest of a song (about 11 dB below the mix), so a cell
    // that the split gives to both is more likely the rest's: the drum model leaves the split
    // scaled down (its power by 0.35), which the Wiener filters downstream take as a prior.
    const float prior = std::sqrt(0.35f);
    for (float& d : split.drums)
        d *= prior;
    // A kick's or tom's body is as smooth along time as the bass it lands on, and the templates
    // see the bass's shape in it: below 200 Hz, what a frame adds over the quietest of the three
    // before it (35 ms) is a hit's more than a note's, whose onsets are slower, and a quarter of
    // that power is the least the drums' model holds there.
    const int lowBins = std::min(a.bins, static_cast<int>(200.0 / (a.sampleRate / a.size())));
    const int lookBack = std::max(1, static_cast<int>(std::lround(0.035 / hopSeconds)));
    for (int t = 1; t < a.frames; ++t) {
        const std::size_t row = static_cast<std::size_t>(t) * a.bins;
        for (int k = 0; k < lowBins; ++k) {
            const float now = a.magnitude[row + k];
            float before = now;
            for (int u = 1; u <= lookBack && u <= t; ++u)
                before = std::min(before, a.magnitude[row - static_cast<std::size_t>(u) * a.bins + k]);
            const float added = std::max(0.0f, now * now - before * before);
            split.drums[row + k] = std::max(split.drums[row + k], 0.5f * std::sqrt(added));
            if (k < low)
                onset[lowCell(t, k)] = 0.5f * std::sqrt(added);
        }
    }
    // Below 220 Hz, what rises over the level the mixture holds for 0.15 s is a kick's or tom's
    // body more than a bass note's, less so at the bass line's own partials.
    LowDrumTrace trace;
    const LowDrumSettings lowSettings;
    refineLowDrums(a.magnitude, split.harmonic, a.frames, a.bins, a.sampleRate, a.size(), lowSettings, split.drums,
                   &trace);
    // Below 300 Hz each of the rules above is right in some cells and wrong in others (a bass
    // note's attack looks like a hit to all of them, a kick on a held note to none): a network
    // trained on rendered songs weighs their verdicts together with the cell's surroundings, and
    // its share of the power replaces both models there.
    LowBandInputs in;
    in.magnitude = &a.magnitude;
    in.drums = &split.drums;
    in.harmonic = &split.harmonic;
    in.splitShare = &splitShare;
    in.templateShare = &templateShare;
    in.onset = &onset;
    in.excess = &trace.excess;
    in.excessBins = trace.bins;
    in.bass = &trace.bass;
    in.frames = a.frames;
    in.bins = a.bins;
    in.sampleRate = a.sampleRate;
    in.fftSize = a.size();
    std::vector<float> features = lowBandFeatures(in);
    // A trainer wants one band's features, as the rules give them, and no model applied.
    if (taps.lowFeatures != nullptr) {
        *taps.lowFeatures = std::move(features);
        span(1.0);
        return split;
    }
    // From 300 Hz to 4 kHz another network does the same, frame by frame (its features read the
    // models as the rules left them in and above the band, which the low band's leaves alone).
    MidBandInputs midIn;
    midIn.analysis = &a;
    midIn.drums = &split.drums;
    midIn.harmonic = &split.harmonic;
    midIn.splitShare = &midSplitShare;
    midIn.templateShare = &midTemplateShare;
    if (taps.midFeatures) {
        midBandFeatures(midIn, taps.midFeatures);
        span(1.0);
        return split;
    }
    // A network's share q of a cell's power: the drums' model there is √q of the mixture's
    // magnitude and the rest's √(1 − q), for the Wiener filters to take from there.
    const auto assignShare = [&](std::size_t i, float q) {
        split.drums[i] = std::sqrt(q) * a.magnitude[i];
        split.harmonic[i] = std::sqrt(1.0f - q) * a.magnitude[i];
    };
    std::vector<float> midShares(static_cast<std::size_t>(mid.count()));
    midBandFeatures(midIn, [&](int t, const float* rows) {
        midBandShares(rows, midShares.size(), midShares.data());
        for (int k = mid.first; k < mid.last; ++k)
            assignShare(static_cast<std::size_t>(t) * a.bins + k, midShares[static_cast<std::size_t>(k - mid.first)]);
    });
    std::vector<float> shares;
    lowBandShares(features, shares);
    for (int t = 0; t < a.frames; ++t)
        for (int k = 0; k < low; ++k)
            assignShare(static_cast<std::size_t>(t) * a.bins + k, shares[lowCell(t, k)]);
    span(1.0);
    return split;
}

} // namespace separation::detail
