#include "Bass.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace separation::detail {

namespace {

struct Candidate {
    float semitone = 0.0f; // above the lowest candidate
    float score = 0.0f;
};

} // namespace

std::vector<float> trackBass(const std::vector<float>& magnitude, int frames, int bins, double sampleRate, int fftSize,
                             const BassSettings& settings) {
    if (frames <= 0 || bins <= 0)
        return {};
    const double binHz = sampleRate / fftSize;
    const double lowest = settings.lowestHz, highest = settings.highestHz, ceiling = settings.ceilingHz;
    const int steps = 4; // per semitone
    const int count = static_cast<int>(std::floor(12.0 * steps * std::log2(highest / lowest))) + 1;
    const int maxHarmonics = 10;
    const int keep = 6;
    const auto size = static_cast<std::size_t>(bins);
    // Partials below the floor are left out: a kick's body and its glide sit there, and with them
    // every low candidate found a partial on the kick. Each partial counts only by what it stands
    // over the level half-way to the next lower one (a candidate an octave or more too low finds
    // as much there as at its partials). Where every candidate's partials are read, and their
    // weights, are worked out once for all frames.
    struct Tap {
        int bin; // -1 above the spectrum
        float fraction;
    };
    struct Partial {
        Tap at, below;
        float weight;
    };
    const auto tap = [&](double hz) {
        const double x = hz / binHz;
        const int k = static_cast<int>(x);
        return k + 1 >= bins ? Tap{-1, 0.0f} : Tap{k, static_cast<float>(x - k)};
    };
    std::vector<Partial> partials;
    std::vector<int> firstPartial;
    for (int c = 0; c < count; ++c) {
        firstPartial.push_back(static_cast<int>(partials.size()));
        const double f0 = lowest * std::exp2(c / (12.0 * steps));
        float w = 1.0f;
        for (int h = 1; h <= maxHarmonics && h * f0 <= ceiling; ++h, w *= 0.8f)
            if (h * f0 >= settings.floorHz)
                partials.push_back({tap(h * f0), tap((h - 0.5) * f0), w});
    }
    firstPartial.push_back(static_cast<int>(partials.size()));
    std::vector<Candidate> candidates(static_cast<std::size_t>(frames) * keep);
    std::vector<float> salience(static_cast<std::size_t>(count));
    std::vector<float> strength(static_cast<std::size_t>(frames));
    for (int t = 0; t < frames; ++t) {
        const float* frame = magnitude.data() + static_cast<std::size_t>(t) * size;
        const auto read = [frame](Tap tap) {
            return tap.bin < 0 ? 0.0f : (1.0f - tap.fraction) * frame[tap.bin] + tap.fraction * frame[tap.bin + 1];
        };
        for (int c = 0; c < count; ++c) {
            float s = 0.0f;
            for (int i = firstPartial[static_cast<std::size_t>(c)]; i < firstPartial[static_cast<std::size_t>(c) + 1];
                 ++i) {
                const Partial& p = partials[static_cast<std::size_t>(i)];
                s += p.weight * std::max(0.0f, read(p.at) - read(p.below));
            }
            salience[static_cast<std::size_t>(c)] = s;
        }
        Candidate* best = candidates.data() + static_cast<std::size_t>(t) * keep;
        for (int c = 0; c < count; ++c) {
            const float s = salience[static_cast<std::size_t>(c)];
            const bool peak = (c == 0 || s >= salience[static_cast<std::size_t>(c - 1)]) &&
                              (c + 1 == count || s > salience[static_cast<std::size_t>(c + 1)]);
            if (!peak || s <= best[keep - 1].score)
                continue;
            int j = keep - 1;
            while (j > 0 && best[j - 1].score < s) {
                best[j] = best[j - 1];
                --j;
            }
            best[j] = {static_cast<float>(c) / steps, s};
        }
        strength[static_cast<std::size_t>(t)] = best[0].score;
    }
    // Voicing against the song's strong frames: a frame whose best candidate is far below them
    // holds no bass.
    std::vector<float> sorted = strength;
    std::sort(sorted.begin(), sorted.end());
    const float reference = sorted.empty() ? 0.0f : sorted[sorted.size() * 9 / 10];
    const float unvoiced = settings.unvoiced;
    const float jumpCost = settings.jumpCost;
    const float switchCost = settings.switchCost;
    // Dynamic programming: states 0..keep-1 the candidates, keep the unvoiced state.
    std::vector<float> score(keep + 1), next(keep + 1);
    std::vector<int> from(static_cast<std::size_t>(frames) * (keep + 1), keep);
    auto local = [&](int t, int j) {
        if (j == keep)
            return unvoiced;
        const float s = candidates[static_cast<std::size_t>(t) * keep + j].score;
        return reference > 0.0f ? s / reference : 0.0f;
    };
    for (int j = 0; j <= keep; ++j)
        score[j] = local(0, j);
    for (int t = 1; t < frames; ++t) {
        for (int j = 0; j <= keep; ++j) {
            float bestScore = -std::numeric_limits<float>::infinity();
            int bestFrom = keep;
            for (int i = 0; i <= keep; ++i) {
                float cost = 0.0f;
                if ((i == keep) != (j == keep))
                    cost = switchCost;
                else if (i != keep) {
                    const float a = candidates[static_cast<std::size_t>(t - 1) * keep + i].semitone;
                    const float b = candidates[static_cast<std::size_t>(t) * keep + j].semitone;
                    cost = std::min(1.0f, jumpCost * std::abs(a - b));
                }
                const float s = score[i] - cost;
                if (s > bestScore) {
                    bestScore = s;
                    bestFrom = i;
                }
            }
            next[j] = bestScore + local(t, j);
            from[static_cast<std::size_t>(t) * (keep + 1) + j] = bestFrom;
        }
        // Keep the scores bounded: only their differences matter.
        const float top = *std::max_element(next.begin(), next.end());
        for (int j = 0; j <= keep; ++j)
            score[j] = next[j] - top;
    }
    std::vector<float> f0(static_cast<std::size_t>(frames), 0.0f);
    int j = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
    for (int t = frames - 1; t >= 0; --t) {
        if (j != keep) {
            const float semitone = candidates[static_cast<std::size_t>(t) * keep + j].semitone;
            f0[static_cast<std::size_t>(t)] = static_cast<float>(lowest * std::exp2(semitone / 12.0));
        }
        j = from[static_cast<std::size_t>(t) * (keep + 1) + j];
    }
    return f0;
}

float partialLobe(double hz, float f0, double binHz, double width) {
    const double x = hz / f0;
    const double d = std::abs(x - std::max(1.0, std::round(x))) * f0 / binHz / width;
    return static_cast<float>(std::exp(-0.5 * d * d));
}

void refineLowDrums(const std::vector<float>& magnitude, const std::vector<float>& harmonic, int frames, int bins,
                    double sampleRate, int fftSize, const LowDrumSettings& settings, std::vector<float>& drums,
                    LowDrumTrace* trace) {
    if (frames <= 0 || bins <= 0)
        return;
    const double binHz = sampleRate / fftSize;
    const double hopSeconds = fftSize / 4.0 / sampleRate;
    const int top = std::min(bins, static_cast<int>(std::ceil(settings.topHz / binHz)));
    const int reach = std::max(1, static_cast<int>(std::lround(0.5 * settings.holdSeconds / hopSeconds)));
    const std::vector<float> f0 = trackBass(harmonic, frames, bins, sampleRate, fftSize);
    const auto size = static_cast<std::size_t>(bins);
    const auto at = [&](int t, int k) { return magnitude[static_cast<std::size_t>(t) * size + k]; };
    std::vector<float> eroded(static_cast<std::size_t>(frames));
    if (trace != nullptr) {
        trace->excess.assign(static_cast<std::size_t>(frames) * top, 0.0f);
        trace->bins = top;
    }
    for (int k = 0; k < top; ++k) {
        // A peak narrower than the window leaves no trace in the opening: a bass note, held for
        // longer, stays whole, and its slow decay is followed.
        for (int t = 0; t < frames; ++t) {
            float m = std::numeric_limits<float>::max();
            for (int u = std::max(0, t - reach); u <= std::min(frames - 1, t + reach); ++u)
                m = std::min(m, at(u, k));
            eroded[static_cast<std::size_t>(t)] = m;
        }
        for (int t = 0; t < frames; ++t) {
            float held = 0.0f;
            for (int u = std::max(0, t - reach); u <= std::min(frames - 1, t + reach); ++u)
                held = std::max(held, eroded[static_cast<std::size_t>(u)]);
            const float now = at(t, k);
            float excess = settings.share * std::sqrt(std::max(0.0f, now * now - held * held));
            // A note's attack rises at its own partials; a kick's body fills the bins between them
            // as well.
            const float f = f0[static_cast<std::size_t>(t)];
            if (f > 0.0f)
                excess *= 1.0f + (settings.onPartials - 1.0f) * partialLobe(k * binHz, f, binHz, settings.partialWidth);
            // Neither alone measured as well as both: the templates know the kit's sounds, the
            // opening knows what is short.
            if (trace != nullptr)
                trace->excess[static_cast<std::size_t>(t) * top + k] = excess;
            float& model = drums[static_cast<std::size_t>(t) * size + k];
            model = (1.0f - settings.weight) * model + settings.weight * excess;
        }
    }
    if (trace != nullptr)
        trace->bass = f0;
}

} // namespace separation::detail
