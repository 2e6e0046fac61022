#include "Pitch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace separation::detail {
namespace {

constexpr int stepsPerOctave = 60; // 20-cent grid of candidate fundamentals
constexpr float salienceTopHz = 5000.0f;
constexpr int maxHarmonics = 16;
constexpr int candidatesPerFrame = 5;
constexpr float highPassHz = 300.0f;
constexpr float widenFromHz = 430.0f; // harmonics from here up are read from the widened spectrum
// Candidates whose partials move together win up to 60 % more score than those of the same
// frame that stay still or move apart: judged over 0.1 s either side, in full from 10 cents RMS of
// common motion (a vibrato of 15 cents or more).
constexpr float togetherBonus = 0.6f;
constexpr float togetherCents = 10.0f;
constexpr double togetherSeconds = 0.1;

float interpolate(const std::vector<float>& v, float position) {
    const int i = static_cast<int>(position);
    if (i < 0 || i + 1 >= static_cast<int>(v.size()))
        return 0.0f;
    const float f = position - static_cast<float>(i);
    return v[i] + f * (v[i + 1] - v[i]);
}

// Harmonic sum at fundamental f0 (in bins), minus the energy half-way between harmonics, which is
// high when f0 is an octave above the true fundamental. Harmonics from `widenFrom` bins up are read
// from `widened` (each bin the maximum of its neighbourhood), so that one between two bins, or bent
// by vibrato, still meets its peak; lower ones from the plain spectrum, where a bin is a large
// step in pitch and widening would flatten the fundamental's peak into a plateau a semitone or
// more wide (a voice whose power sits in its first harmonics was then tracked that much flat).
// Each harmonic weighs harmonicDecay of the one below it; the energy half-way below it counts
// against it at harmonicPenalty.
constexpr float harmonicDecay = 0.7f, harmonicPenalty = 0.5f;

float harmonicSum(const std::vector<float>& spectrum, const std::vector<float>& widened, float widenFrom, float f0Bins,
                  int harmonics) {
    float sum = 0.0f;
    float weight = 1.0f;
    for (int h = 1; h <= harmonics; ++h) {
        const float at = f0Bins * h;
        const std::vector<float>& s = at >= widenFrom ? widened : spectrum;
        sum += weight * (interpolate(s, at) - harmonicPenalty * interpolate(s, f0Bins * (h - 0.5f)));
        weight *= harmonicDecay;
    }
    return sum;
}

// A tom struck hard rings with a pitch that sinks all the way as it dies away: around its moving
// average it wavers as much as a sung note, but only ever downwards (a semitone or more, four
// steps in five falling). A voice's vibrato goes up and down and a scoop rises.
bool fallsThroughout(const std::vector<MelodyFrame>& melody, int begin, int end) {
    int down = 0;
    for (int t = begin + 1; t < end; ++t)
        down += melody[t].frequency < melody[t - 1].frequency;
    const double fall = 1200.0 * std::log2(melody[begin].frequency / melody[end - 1].frequency);
    return fall >= 100.0 && down >= 0.8 * (end - begin - 1);
}

// Struck and plucked notes (piano, guitar, mallets, an arpeggio's notes) peak right at the onset
// and die away; a sung note holds or swells. True when the note's salience over its last 50 ms is
// below 0.4 of its peak within the first 40 ms.
bool decaysFromOnset(const std::vector<float>& level, int begin, int end, double hopSeconds) {
    const int attack = std::max(2, static_cast<int>(0.04 / hopSeconds));
    int peak = begin;
    for (int t = begin; t < std::min(end, begin + attack); ++t)
        if (level[t] > level[peak])
            peak = t;
    const int from = std::max(peak + 3, end - std::max(2, static_cast<int>(0.05 / hopSeconds)));
    if (from >= end)
        return false;
    double sum = 0.0;
    for (int t = from; t < end; ++t)
        sum += level[t];
    return sum / (end - from) < 0.4 * level[peak];
}

// A sung phrase holds some notes, and a voice never holds a long note perfectly still. Splits the
// voiced stretch [begin, end) into notes where the pitch jumps by more than 60 cents. Silences the
// whole stretch unless one of its notes lasts 170 ms, wavers by `wavers` cents RMS or more around
// its own moving average (vibrato, a scoop, a swell) and moves its partials together (`motion`,
// the tracker's share of common motion, 0.3 or more on average): keyboard stabs and arpeggios
// between the sung phrases hold their notes still, and an instrument's note that the melody makes
// waver by straying between partials does not bend its partials as one.
// Within a kept stretch, silences
// - every note, however short, that wavers by less than 3 cents while its partials do not move
//   together (`motion` below 0.4): the melody strayed onto a keyboard or guitar note between sung
//   ones; a short sung note, still before its vibrato fades in, still bends its partials together
//   in its scoop;
// - notes shorter than 0.25 s whose partials barely move together (below 0.3), whatever their
//   waver: stepping onto another part's partials for a moment makes the melody waver too;
// - notes of 0.3 s or more that waver by less than 2 cents (a keyboard or pad note);
// - notes of 170 ms or more that waver by less than 3 cents and die away from their onset.
// True when the stretch is kept.
bool keepSungNotes(std::vector<MelodyFrame>& melody, const std::vector<float>& level, const std::vector<float>& motion,
                   int begin, int end, double sampleRate, int fftSize, double wavers) {
    const double hopSeconds = (fftSize / 4) / sampleRate;
    const int minNote = std::max(3, static_cast<int>(0.17 / hopSeconds));
    const int judgedNote = std::max(minNote, static_cast<int>(0.3 / hopSeconds));
    const int half = std::max(2, static_cast<int>(0.05 / hopSeconds));
    const int shortNote = static_cast<int>(0.25 / hopSeconds);
    // The RMS of the pitch around its own moving average over frames [first, last), in cents, and
    // the sum of the partials' common motion there.
    auto measure = [&](int first, int last) {
        double squares = 0.0, moving = 0.0;
        for (int i = first; i < last; ++i) {
            double mean = 0.0;
            int count = 0;
            for (int j = std::max(first, i - half); j <= std::min(last - 1, i + half); ++j, ++count)
                mean += std::log2(melody[j].frequency);
            const double cents = 1200.0 * (std::log2(melody[i].frequency) - mean / count);
            squares += cents * cents;
            moving += motion[i];
        }
        return std::pair{std::sqrt(squares / std::max(1, last - first)), moving};
    };
    bool wavering = false; // a note of 170 ms or more that wavers
    int noteStart = begin;
    for (int t = begin + 1; t <= end; ++t) {
        if (t < end && std::abs(1200.0f * std::log2(melody[t].frequency / melody[t - 1].frequency)) <= 60.0f)
            continue;
        const int length = t - noteStart;
        const auto [waver, moving] = measure(noteStart, t);
        bool drop = (waver < 3.0 && moving < 0.4 * length) || (length < shortNote && moving < 0.3 * length);
        if (length >= minNote) {
            // Whether the note wavers is judged on its runs of frames with 0.08 of its strongest
            // salience or more (a soft voice's vibrato moves its salience by less): where the path
            // bridges the gap between an instrument's short notes, it slides off one note onto
            // another part's partial nearby as the note dies away and back onto the next, which
            // looked like a scoop or a vibrato.
            float strongest = 0.0f;
            for (int i = noteStart; i < t; ++i)
                strongest = std::max(strongest, melody[i].confidence);
            for (int first = noteStart; first < t;) {
                while (first < t && melody[first].confidence < 0.08f * strongest)
                    ++first;
                int last = first;
                while (last < t && melody[last].confidence >= 0.08f * strongest)
                    ++last;
                if (last - first >= minNote) {
                    const auto [runWaver, runMoving] = measure(first, last);
                    wavering = wavering || (runWaver >= wavers && runMoving >= 0.3 * (last - first) &&
                                            !fallsThroughout(melody, first, last));
                }
                first = last;
            }
            drop = drop || (length >= judgedNote && waver < 2.0) ||
                   (waver < 3.0 && decaysFromOnset(level, noteStart, t, hopSeconds));
        }
        if (drop)
            for (int i = noteStart; i < t; ++i)
                melody[i] = MelodyFrame{};
        noteStart = t;
    }
    if (!wavering)
        for (int t = begin; t < end; ++t)
            melody[t] = MelodyFrame{};
    return wavering;
}

// The fundamental from the partials' own frequencies: each harmonic's peak near h x `f0Bins`,
// placed between bins by a parabola through the log powers (close to exact for the Hann window's
// main lobe), divided by h and averaged, weighted by power. Read at bin centres alone, a low
// fundamental is pulled towards the nearest bin, a good part of a semitone at 200 Hz. Partials
// more than 6 % (a semitone) from h x `f0Bins` belong to something else; without any partial the
// fundamental stays `f0Bins`.
float partialFundamental(const std::vector<float>& power, float f0Bins, int harmonics, int topBin) {
    double sum = 0.0, weights = 0.0;
    for (int h = 1; h <= harmonics && h * f0Bins + 1.0f < static_cast<float>(topBin); ++h) {
        int k = static_cast<int>(std::lround(h * f0Bins));
        if (k < 1)
            continue;
        if (power[k + 1] > power[k] && power[k + 1] >= power[k - 1])
            ++k;
        else if (power[k - 1] > power[k])
            --k;
        if (k < 1 || k + 1 > topBin || power[k] < power[k - 1] || power[k] < power[k + 1] || power[k] <= 0.0f)
            continue;
        const double a = std::log(power[k - 1] + 1e-30), b = std::log(power[k]), c = std::log(power[k + 1] + 1e-30);
        const double curvature = a - 2.0 * b + c;
        const double offset = curvature < 0.0 ? std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
        const double f0 = (k + offset) / h;
        if (std::abs(f0 - f0Bins) > 0.06 * f0Bins)
            continue;
        const double w = power[k];
        sum += w * f0;
        weights += w;
    }
    return weights > 0.0 ? static_cast<float>(sum / weights) : f0Bins;
}

struct Candidate {
    int index = -1; // on the grid of candidate fundamentals
    float salience = 0.0f;
    float position = -1.0f; // fractional grid index of the salience peak
    float weight = 1.0f;    // emphasis of the second pass
    float together = 1.0f;  // emphasis of partials that move together, relative to the frame's best
    float moving = 0.0f;    // the share of its partials' motion that is common to all of them
};

// Where the partial near `bin` lies in one frame (in bins), from the strongest bin within `reach`
// and the parabola through the log magnitudes around it; negative when there is no peak there.
float partialAt(const float* frame, float bin, float reach, int topBin) {
    const int lo = std::max(1, static_cast<int>(std::floor(bin - reach)));
    const int hi = std::min(topBin - 1, static_cast<int>(std::ceil(bin + reach)));
    int k = -1;
    for (int i = lo; i <= hi; ++i)
        if (k < 0 || frame[i] > frame[k])
            k = i;
    if (k < 0 || frame[k] <= 0.0f || frame[k] < frame[k - 1] || frame[k] < frame[k + 1])
        return -1.0f;
    const float a = std::log(frame[k - 1] + 1e-20f), b = std::log(frame[k]), c = std::log(frame[k + 1] + 1e-20f);
    const float curvature = a - 2.0f * b + c;
    return static_cast<float>(k) + (curvature < 0.0f ? std::clamp(0.5f * (a - c) / curvature, -0.5f, 0.5f) : 0.0f);
}

// A sung note's vibrato and scoops bend all of its partials by the same ratio at once; a held
// keyboard or pad note does not move, and partials that only happen to sit near the multiples of a
// wrong fundamental move each their own way. Follows the partials of `f0Bins` over `span` frames
// either side of `t` and returns the share of their motion (in cents, each partial around its own
// mean) that is common to all of them, scaled down when the common motion is small.
float movingTogether(const std::vector<float>& magnitude, int frames, int bins, int topBin, int t, int span,
                     float f0Bins) {
    constexpr int partials = 6;
    constexpr int longest = 2 * 16 + 1; // frames, with the span at most 16
    float cents[partials][longest];
    bool valid[partials] = {};
    float weight[partials] = {};
    const int first = std::max(0, t - span), last = std::min(frames - 1, t + span);
    const int length = last - first + 1;
    if (length < 3)
        return 0.0f;
    int used = 0;
    for (int h = 1; h <= partials; ++h) {
        const float centre = h * f0Bins;
        if (centre + 2.0f > static_cast<float>(topBin) || centre < 2.0f)
            break;
        const float reach = std::max(1.0f, 0.04f * centre);
        bool ok = true;
        float mean = 0.0f;
        for (int u = first; u <= last && ok; ++u) {
            const float at = partialAt(magnitude.data() + static_cast<std::size_t>(u) * bins, centre, reach, topBin);
            ok = at > 0.0f;
            if (ok) {
                weight[h - 1] +=
                    magnitude[static_cast<std::size_t>(u) * bins + static_cast<std::size_t>(std::lround(at))];
                cents[h - 1][u - first] = 1200.0f * std::log2(at / centre);
                mean += cents[h - 1][u - first];
            }
        }
        if (!ok)
            continue;
        mean /= static_cast<float>(length);
        for (int i = 0; i < length; ++i)
            cents[h - 1][i] -= mean;
        valid[h - 1] = true;
        ++used;
    }
    if (used < 2)
        return 0.0f;
    float total = 0.0f;
    for (int h = 0; h < partials; ++h)
        total += valid[h] ? weight[h] : 0.0f;
    if (total <= 0.0f)
        return 0.0f;
    float common = 0.0f, own = 0.0f;
    for (int i = 0; i < length; ++i) {
        float m = 0.0f;
        for (int h = 0; h < partials; ++h)
            if (valid[h])
                m += weight[h] * cents[h][i];
        m /= total;
        common += m * m;
        for (int h = 0; h < partials; ++h)
            if (valid[h])
                own += weight[h] * (cents[h][i] - m) * (cents[h][i] - m);
    }
    common /= static_cast<float>(length);
    own /= static_cast<float>(length) * total;
    const float share = common / (common + own + 1e-6f);
    return share * std::min(1.0f, std::sqrt(common) / togetherCents);
}

// Steps of the grid from the settings' lowest fundamental to their highest.
int candidateCount(const MelodySettings& settings) {
    return static_cast<int>(std::floor(std::log2(settings.highestHz / settings.lowestHz) * stepsPerOctave)) + 1;
}

// The spectrogram and the grid of candidate fundamentals (20 cents apart, from the settings'
// lowest to their highest) with what each is judged by: what every phase of the tracker reads.
struct CandidateGrid {
    CandidateGrid(const std::vector<float>& magnitude, int frames, int bins, double sampleRate, int fftSize,
                  const MelodySettings& settings)
        : magnitude(magnitude), frames(frames), bins(bins), sampleRate(sampleRate), fftSize(fftSize),
          binHz(static_cast<float>(sampleRate / fftSize)), candidates(candidateCount(settings)),
          topBin(std::min(bins - 1, static_cast<int>(salienceTopHz / binHz) + 2)), widenFrom(widenFromHz / binHz),
          motionSpan(std::clamp(static_cast<int>(togetherSeconds * sampleRate / (fftSize / 4)), 1, 16)),
          f0Bins(candidates), prior(candidates), harmonicCount(candidates) {
        for (int c = 0; c < candidates; ++c) {
            const float hz = settings.lowestHz * std::exp2(static_cast<float>(c) / stepsPerOctave);
            f0Bins[c] = hz / binHz;
            harmonicCount[c] = std::clamp(static_cast<int>(salienceTopHz / hz), 1, maxHarmonics);
            // Voices sit above the bass: fundamentals below 150 Hz must be clearly stronger to win.
            prior[c] = hz >= 150.0f
                           ? 1.0f
                           : 0.6f + 0.4f * std::log2(hz / settings.lowestHz) / std::log2(150.0f / settings.lowestHz);
        }
        planTaps();
    }

    const float* frame(int t) const { return magnitude.data() + static_cast<std::size_t>(t) * bins; }

    // harmonicSum's reads for every candidate, worked out once for all frames: each harmonic's two
    // interpolations as an index into SalienceBuffers::spectra (the plain spectrum, then the
    // widened one, then two zeros for positions outside them) and the fraction towards the next bin.
    struct Tap {
        int index;
        float fraction;
    };
    int spectrumSize() const { return topBin + 2; }
    std::vector<Tap> taps;         // per candidate, per harmonic: the harmonic, then half-way below it
    std::vector<int> firstTap;     // candidate c's taps start at firstTap[c]
    std::vector<float> tapWeights; // per harmonic

    void planTaps() {
        const int n = spectrumSize();
        float weight = 1.0f;
        for (int h = 1; h <= maxHarmonics; ++h) {
            tapWeights.push_back(weight);
            weight *= harmonicDecay;
        }
        const auto tap = [&](int spectrum, float position) {
            const int i = static_cast<int>(position);
            if (i < 0 || i + 1 >= n)
                return Tap{2 * n, 0.0f};
            return Tap{spectrum * n + i, position - static_cast<float>(i)};
        };
        for (int c = 0; c < candidates; ++c) {
            firstTap.push_back(static_cast<int>(taps.size()));
            for (int h = 1; h <= harmonicCount[c]; ++h) {
                const float at = f0Bins[c] * h;
                const int spectrum = at >= widenFrom ? 1 : 0;
                taps.push_back(tap(spectrum, at));
                taps.push_back(tap(spectrum, f0Bins[c] * (h - 0.5f)));
            }
        }
        firstTap.push_back(static_cast<int>(taps.size()));
    }

    const std::vector<float>& magnitude;
    const int frames, bins;
    const double sampleRate;
    const int fftSize;
    const float binHz;
    const int candidates;
    const int topBin;
    const float widenFrom; // in bins
    const int motionSpan;  // frames either side over which partials are followed
    std::vector<float> f0Bins, prior;
    std::vector<int> harmonicCount;
};

// The salience peaks of every frame, candidatesPerFrame a frame (strongest first, unused ones with
// index -1), and each frame's strongest salience.
struct Peaks {
    std::vector<Candidate> list;
    std::vector<float> frameMax;

    Candidate* frame(int t) { return &list[static_cast<std::size_t>(t) * candidatesPerFrame]; }
    const Candidate* frame(int t) const { return &list[static_cast<std::size_t>(t) * candidatesPerFrame]; }
};

// One frame's buffers, reused from frame to frame.
struct SalienceBuffers {
    explicit SalienceBuffers(const CandidateGrid& g)
        : spectra(2 * static_cast<std::size_t>(g.spectrumSize()) + 2), raw(g.candidates), salience(g.candidates) {}

    std::vector<float> spectra; // the plain spectrum, the widened one, two zeros: what the grid's taps read
    std::vector<float> raw, salience;
};

// The salience of every candidate in frame t, into `b.salience`.
void frameSalience(const CandidateGrid& g, int t, SalienceBuffers& b) {
    const float* frame = g.frame(t);
    // Power rather than magnitude lets the loudest part (the lead) outweigh chords of quieter
    // notes; a gentle high-pass below 300 Hz keeps the bass's harmonics from posing as a melody.
    float* compressed = b.spectra.data();
    float* widened = compressed + g.spectrumSize();
    for (int k = 0; k <= g.topBin + 1 && k < g.bins; ++k) {
        const float f = std::max(1.0f, k * g.binHz);
        const float v = frame[k] / (1.0f + (highPassHz / f) * (highPassHz / f));
        compressed[k] = v * v;
    }
    for (int k = 0; k <= g.topBin + 1; ++k) {
        const float left = k > 0 ? compressed[k - 1] : 0.0f;
        const float right = k + 1 <= g.topBin + 1 ? compressed[k + 1] : 0.0f;
        widened[k] = std::max({left, compressed[k], right});
    }
    // harmonicSum over the grid's taps: the same reads and sums in the same order.
    const float* spectra = b.spectra.data();
    const auto read = [spectra](CandidateGrid::Tap tap) {
        const float* v = spectra + tap.index;
        return v[0] + tap.fraction * (v[1] - v[0]);
    };
    for (int c = 0; c < g.candidates; ++c) {
        float sum = 0.0f;
        const CandidateGrid::Tap* tap = g.taps.data() + g.firstTap[c];
        for (int h = 0; h < g.harmonicCount[c]; ++h, tap += 2)
            sum += g.tapWeights[h] * (read(tap[0]) - harmonicPenalty * read(tap[1]));
        b.raw[c] = g.prior[c] * sum;
    }
    // Smoothed along pitch (1, 2, 1): a voice's vibrato smears its partials within the frame
    // and can split its peak in two, where a steady instrument's stays sharp; smoothing joins
    // the halves and no longer lets the sharp peak win by its height alone.
    for (int c = 0; c < g.candidates; ++c) {
        const float below = c > 0 ? b.raw[c - 1] : 0.0f, above = c + 1 < g.candidates ? b.raw[c + 1] : 0.0f;
        const float weights = 2.0f + (c > 0 ? 1.0f : 0.0f) + (c + 1 < g.candidates ? 1.0f : 0.0f);
        b.salience[c] = (below + 2.0f * b.raw[c] + above) / weights;
    }
}

// The local maxima of one frame's salience into its short list `best`, strongest first.
void pickPeaks(const std::vector<float>& salience, int candidates, Candidate* best) {
    for (int c = 0; c < candidates; ++c) {
        const float s = salience[c];
        if (s <= 0.0f || (c > 0 && salience[c - 1] >= s) || (c + 1 < candidates && salience[c + 1] > s))
            continue;
        // Insert into the frame's short list, strongest first.
        int pos = candidatesPerFrame;
        while (pos > 0 && (best[pos - 1].index < 0 || best[pos - 1].salience < s))
            --pos;
        if (pos >= candidatesPerFrame)
            continue;
        for (int j = candidatesPerFrame - 1; j > pos; --j)
            best[j] = best[j - 1];
        // Where between the grid steps the peak lies, from the parabola through its neighbours.
        const float l = c > 0 ? salience[c - 1] : s, r = c + 1 < candidates ? salience[c + 1] : s;
        const float curvature = l - 2.0f * s + r;
        const float offset = curvature < 0.0f ? std::clamp(0.5f * (l - r) / curvature, -0.5f, 0.5f) : 0.0f;
        best[pos] = Candidate{c, s, static_cast<float>(c) + offset, 1.0f};
    }
}

// Each of frame t's candidates in `best` gets its partials' common motion and the emphasis it
// earns. Relative to the frame's best, so that the emphasis picks among the candidates and
// leaves the balance between voiced and unvoiced alone: raising every voiced score
// stretched voicing into the rests and cost a whole phrase its detection.
void weighCommonMotion(const CandidateGrid& g, int t, Candidate* best) {
    float share[candidatesPerFrame] = {}, most = 0.0f;
    for (int j = 0; j < candidatesPerFrame; ++j) {
        if (best[j].index < 0)
            continue;
        const float f0 = g.f0Bins[best[j].index] * std::exp2((best[j].position - best[j].index) / stepsPerOctave);
        share[j] = movingTogether(g.magnitude, g.frames, g.bins, g.topBin, t, g.motionSpan, f0);
        most = std::max(most, share[j]);
    }
    for (int j = 0; j < candidatesPerFrame; ++j) {
        best[j].together = (1.0f + togetherBonus * share[j]) / (1.0f + togetherBonus * most);
        best[j].moving = share[j];
    }
}

// Salience peaks of every frame.
Peaks salientPeaks(const CandidateGrid& g, const std::function<void(double)>& tick) {
    Peaks peaks;
    peaks.list.assign(static_cast<std::size_t>(g.frames) * candidatesPerFrame, Candidate{});
    peaks.frameMax.assign(g.frames, 0.0f);
    SalienceBuffers buffers(g);
    for (int t = 0; t < g.frames; ++t) {
        frameSalience(g, t, buffers);
        Candidate* best = peaks.frame(t);
        pickPeaks(buffers.salience, g.candidates, best);
        peaks.frameMax[t] = best[0].index >= 0 ? best[0].salience : 0.0f;
        weighCommonMotion(g, t, best);
        if ((t & 255) == 255)
            tick(0.7 * (t + 1) / g.frames);
    }
    return peaks;
}

// Salience relative to the song's strong frames: what a frame at the 90th percentile of the
// frames' strongest salience holds.
float strongSalience(const std::vector<float>& frameMax) {
    std::vector<float> sorted(frameMax);
    std::sort(sorted.begin(), sorted.end());
    const auto frames = static_cast<int>(frameMax.size());
    return std::max(sorted[static_cast<std::size_t>(0.9 * (frames - 1))], 1e-9f);
}

// The best path through the frames' short lists plus an unvoiced state (index candidatesPerFrame),
// by dynamic programming: each frame's state, one per frame.
std::vector<int> findPath(const Peaks& peaks, int frames, float norm) {
    const int states = candidatesPerFrame + 1;
    // Missing a sung frame costs more than following the accompaniment for a moment (the voice
    // detector and the Wiener filter limit the damage of the latter): a low unvoiced score.
    const float unvoicedScore = 0.2f;
    const float switchPenalty = 0.6f;    // voiced <-> unvoiced
    const float jumpPerSemitone = 0.06f; // voiced -> voiced, per semitone moved
    const float maxJumpPenalty = 0.9f;
    std::vector<float> score(states), next(states);
    std::vector<int> from(static_cast<std::size_t>(frames) * states, candidatesPerFrame);
    auto emission = [&](int t, int s) {
        if (s == candidatesPerFrame)
            return unvoicedScore;
        const Candidate& c = peaks.frame(t)[s];
        return c.index < 0 ? -1e9f : std::min(c.salience / norm, 1.5f) * c.weight * c.together;
    };
    for (int s = 0; s < states; ++s)
        score[s] = emission(0, s);
    for (int t = 1; t < frames; ++t) {
        for (int s = 0; s < states; ++s) {
            float bestScore = -std::numeric_limits<float>::infinity();
            int bestFrom = candidatesPerFrame;
            const Candidate* here = s < candidatesPerFrame ? &peaks.frame(t)[s] : nullptr;
            for (int p = 0; p < states; ++p) {
                float transition = 0.0f;
                const bool voicedHere = s < candidatesPerFrame;
                const bool voicedThere = p < candidatesPerFrame;
                if (voicedHere != voicedThere) {
                    transition = -switchPenalty;
                } else if (voicedHere) {
                    const Candidate& before = peaks.frame(t - 1)[p];
                    if (before.index < 0 || here->index < 0)
                        continue;
                    const float semitones =
                        std::abs(static_cast<float>(here->index - before.index)) * 12.0f / stepsPerOctave;
                    transition = -std::min(maxJumpPenalty, jumpPerSemitone * semitones);
                }
                const float candidate = score[p] + transition;
                if (candidate > bestScore) {
                    bestScore = candidate;
                    bestFrom = p;
                }
            }
            next[s] = bestScore + emission(t, s);
            from[static_cast<std::size_t>(t) * states + s] = bestFrom;
        }
        std::swap(score, next);
        // Keep the scores small: only their differences matter.
        const float top = *std::max_element(score.begin(), score.end());
        for (float& v : score)
            v -= top;
    }
    std::vector<int> path(frames);
    int state = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
    for (int t = frames - 1; t >= 0; --t) {
        path[t] = state;
        state = from[static_cast<std::size_t>(t) * states + state];
    }
    return path;
}

// A melody keeps to its register: `path`'s pitch averaged over 2.5 s either side, and the
// candidates within 8 semitones of that mean weigh more in the next path search, against octave
// errors and other parts crossing far from the tune for a moment.
void favourRegister(const CandidateGrid& g, const std::vector<int>& path, Peaks& peaks) {
    const int frames = g.frames;
    const int reach = std::max(1, static_cast<int>(2.5 * g.sampleRate / (g.fftSize / 4)));
    std::vector<double> positionSums(frames + 1, 0.0), voicedCounts(frames + 1, 0.0);
    for (int t = 0; t < frames; ++t) {
        const bool voiced = path[t] < candidatesPerFrame;
        positionSums[t + 1] = positionSums[t] + (voiced ? peaks.frame(t)[path[t]].position : 0.0);
        voicedCounts[t + 1] = voicedCounts[t] + (voiced ? 1.0 : 0.0);
    }
    const float registerSteps = 8.0f * stepsPerOctave / 12.0f;
    for (int t = 0; t < frames; ++t) {
        const int lo = std::max(0, t - reach), hi = std::min(frames, t + reach + 1);
        const double n = voicedCounts[hi] - voicedCounts[lo];
        if (n < 1.0)
            continue;
        const auto mean = static_cast<float>((positionSums[hi] - positionSums[lo]) / n);
        for (int s = 0; s < candidatesPerFrame; ++s) {
            Candidate& c = peaks.frame(t)[s];
            if (c.index >= 0 && std::abs(c.position - mean) <= registerSteps)
                c.weight = 1.3f;
        }
    }
}

// The voiced frames of the path: their fundamental refined to a few cents on the unwidened
// spectrum, and per frame the evidence the voice detector weighs (zero where unvoiced).
struct VoicedFrames {
    std::vector<MelodyFrame> melody;
    std::vector<float> level;  // the chosen candidate's salience
    std::vector<float> motion; // the share of its partials' motion that they share
    std::vector<float> timbre; // how far its partials' balance moved over the last 35 ms, in dB
};

// A speaking or rapping voice changes its vowel, and with it the balance of its partials, from one
// syllable to the next and within a syllable; an instrument's partials keep their balance while
// the note moves (a synth lead, a sample of a voice or a violin played at another pitch), and only
// fade together. Per voiced frame, the levels of the harmonics up to 4 kHz (the strongest bin
// within one of each multiple) against those of `lag` frames before, their common change taken
// out: the RMS of what is left, over the harmonics within 30 dB of the frame's strongest.
std::vector<float> partialBalanceMotion(const CandidateGrid& g, const std::vector<MelodyFrame>& melody, int lag) {
    constexpr int most = 16;
    const int frames = static_cast<int>(melody.size());
    std::vector<float> levels(static_cast<std::size_t>(frames) * most, -200.0f), out(frames, 0.0f);
    for (int t = 0; t < frames; ++t) {
        const float f0 = melody[t].frequency / g.binHz;
        if (f0 <= 0.0f)
            continue;
        const float* frame = g.frame(t);
        for (int h = 1; h <= most && h * melody[t].frequency < 4000.0f; ++h) {
            const int centre = static_cast<int>(std::lround(h * f0));
            float peak = 0.0f;
            for (int k = std::max(0, centre - 1); k <= std::min(g.bins - 1, centre + 1); ++k)
                peak = std::max(peak, frame[k]);
            levels[static_cast<std::size_t>(t) * most + h - 1] = 20.0f * std::log10(peak + 1e-9f);
        }
    }
    std::vector<float> change(most);
    for (int t = lag; t < frames; ++t) {
        const float now = melody[t].frequency, then = melody[t - lag].frequency;
        if (now <= 0.0f || then <= 0.0f || std::abs(std::log2(now / then)) > 2.0f / 12.0f)
            continue;
        const float* a = levels.data() + static_cast<std::size_t>(t) * most;
        const float* b = levels.data() + static_cast<std::size_t>(t - lag) * most;
        const float topA = *std::max_element(a, a + most), topB = *std::max_element(b, b + most);
        int count = 0;
        float mean = 0.0f;
        for (int h = 0; h < most; ++h) {
            if (a[h] <= -199.0f || b[h] <= -199.0f || (a[h] < topA - 30.0f && b[h] < topB - 30.0f))
                continue;
            change[count++] = a[h] - b[h];
            mean += a[h] - b[h];
        }
        if (count < 3)
            continue;
        mean /= count;
        float squares = 0.0f;
        for (int i = 0; i < count; ++i)
            squares += (change[i] - mean) * (change[i] - mean);
        out[t] = std::sqrt(squares / count);
    }
    return out;
}

VoicedFrames refinePath(const CandidateGrid& g, const Peaks& peaks, const std::vector<int>& path, float norm) {
    const int frames = g.frames;
    VoicedFrames out{
        std::vector<MelodyFrame>(frames), std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f), {}};
    std::vector<float> compressed(g.topBin + 2);
    for (int t = 0; t < frames; ++t) {
        if (path[t] == candidatesPerFrame)
            continue;
        const Candidate& c = peaks.frame(t)[path[t]];
        out.level[t] = c.salience;
        out.motion[t] = c.moving;
        const float* frame = g.frame(t);
        for (int k = 0; k <= g.topBin + 1 && k < g.bins; ++k)
            compressed[k] = frame[k] * frame[k];
        float bestF0 = g.f0Bins[c.index];
        float bestSum = -std::numeric_limits<float>::infinity();
        for (int cents = -12; cents <= 12; cents += 2) {
            const float f0 = g.f0Bins[c.index] * std::exp2(cents / 1200.0f);
            const float sum = harmonicSum(compressed, compressed, 0.0f, f0, g.harmonicCount[c.index]);
            if (sum > bestSum) {
                bestSum = sum;
                bestF0 = f0;
            }
        }
        bestF0 = partialFundamental(compressed, bestF0, std::min(g.harmonicCount[c.index], 8), g.topBin);
        out.melody[t].frequency = bestF0 * g.binHz;
        out.melody[t].confidence = std::clamp(c.salience / norm, 0.0f, 1.0f);
    }
    out.timbre = partialBalanceMotion(
        g, out.melody, std::max(1, static_cast<int>(std::lround(0.035 * g.sampleRate / (g.fftSize / 4)))));
    return out;
}

// A spoken or rapped stretch that the sung test refused: the balance of the partials moves by 3 dB
// or more in half of its clear frames (salience of 0.3 or more; the weak ones between syllables,
// where the path wanders over other parts' partials, say nothing), and the partials move together
// (0.4 on average: speech glides; the accompaniment's stretches that the path strings together
// from several parts' partials stay below 0.3, and in a full mix every stretch's balance moves by
// 2 to 5 dB). Such a stretch holds no note that the sung test could judge, and is kept whole. A
// tom's ring changes its balance too as it dies away, but its pitch sinks all the way.
bool spoken(const VoicedFrames& v, int begin, int end) {
    std::vector<float> clear;
    double moving = 0.0;
    for (int t = begin; t < end; ++t) {
        moving += v.motion[t];
        if (v.melody[t].confidence >= 0.3f && v.timbre[t] > 0.0f)
            clear.push_back(v.timbre[t]);
    }
    if (clear.size() < 8 || moving < 0.4 * (end - begin) || fallsThroughout(v.melody, begin, end))
        return false;
    std::nth_element(clear.begin(), clear.begin() + clear.size() / 2, clear.end());
    return clear[clear.size() / 2] >= 3.0f;
}

// The notes of a stretch (split where the pitch jumps by more than 60 cents, as the sung test
// splits them) whose pitch sank all the way are marked `sinking` where the detector left them
// unvoiced: a refused stretch's, or a note the sung test dropped from a stretch it kept.
void markSinking(const std::vector<MelodyFrame>& stretch, std::vector<MelodyFrame>& melody, int begin, int minFrames) {
    const int n = static_cast<int>(stretch.size());
    int noteStart = 0;
    for (int i = 1; i <= n; ++i) {
        if (i < n && std::abs(1200.0f * std::log2(stretch[i].frequency / stretch[i - 1].frequency)) <= 60.0f)
            continue;
        if (i - noteStart >= minFrames && fallsThroughout(stretch, noteStart, i))
            for (int j = noteStart; j < i; ++j)
                if (melody[begin + j].frequency <= 0.0f)
                    melody[begin + j].sinking = true;
        noteStart = i;
    }
}

// The voice detector. A sung stretch lasts: drop voiced runs shorter than about 120 ms. One that
// is weak on average must show the voice more plainly, by a note that wavers by 8 cents or more: a
// soft voice under a loud band (a whole phrase was lost to this test) still has its vibrato, while
// the weak stretches of the accompaniment hold their notes still. (From 6 cents: false alarms
// again; from 10: the soft phrases are lost again. Below 0.2 of the song's strong frames the
// melody rarely holds a note long enough to be judged.)
void keepSungStretches(VoicedFrames& v, double sampleRate, int fftSize) {
    std::vector<MelodyFrame>& melody = v.melody;
    const int frames = static_cast<int>(melody.size());
    const int minFrames = std::max(1, static_cast<int>(0.12 * sampleRate / (fftSize / 4)));
    int t = 0;
    while (t < frames) {
        if (melody[t].frequency <= 0.0f) {
            ++t;
            continue;
        }
        int end = t;
        float sum = 0.0f;
        while (end < frames && melody[end].frequency > 0.0f)
            sum += melody[end++].confidence;
        const float meanConfidence = sum / (end - t);
        if (end - t < minFrames || meanConfidence < 0.2f) {
            for (int i = t; i < end; ++i)
                melody[i] = MelodyFrame{};
        } else {
            const std::vector<MelodyFrame> stretch(melody.begin() + t, melody.begin() + end);
            const bool speech = spoken(v, t, end);
            if (!keepSungNotes(melody, v.level, v.motion, t, end, sampleRate, fftSize,
                               meanConfidence < 0.35f ? 8.0 : 6.0) &&
                speech)
                std::copy(stretch.begin(), stretch.end(), melody.begin() + t);
            markSinking(stretch, melody, t, minFrames);
        }
        t = end;
    }
}

} // namespace

std::vector<MelodyFrame> trackMelody(const std::vector<float>& magnitude, int frames, int bins, double sampleRate,
                                     int fftSize, const MelodySettings& settings,
                                     const std::function<void(double)>& tick) {
    if (frames <= 0)
        return std::vector<MelodyFrame>(static_cast<std::size_t>(std::max(frames, 0)));
    const CandidateGrid grid(magnitude, frames, bins, sampleRate, fftSize, settings);
    Peaks peaks = salientPeaks(grid, tick);
    const float norm = strongSalience(peaks.frameMax);
    // A second search favours the register that the first one found.
    favourRegister(grid, findPath(peaks, frames, norm), peaks);
    const std::vector<int> path = findPath(peaks, frames, norm);
    tick(0.8);
    VoicedFrames voiced = refinePath(grid, peaks, path, norm);
    if (settings.detectVoice)
        keepSungStretches(voiced, sampleRate, fftSize);
    tick(1.0);
    return std::move(voiced.melody);
}

std::vector<float> harmonicMask(const std::vector<MelodyFrame>& melody, int bins, double sampleRate, int fftSize,
                                float highestHz) {
    const int frames = static_cast<int>(melody.size());
    std::vector<float> mask(static_cast<std::size_t>(frames) * bins, 0.0f);
    const float binHz = static_cast<float>(sampleRate / fftSize);
    const float topBin = std::min(static_cast<float>(bins - 1), highestHz / binHz);
    for (int t = 0; t < frames; ++t) {
        const float f0 = melody[t].frequency / binHz;
        if (f0 <= 0.0f)
            continue;
        // How fast the pitch moves (in bins of the fundamental per frame) smears each harmonic.
        const float before = t > 0 && melody[t - 1].frequency > 0.0f ? melody[t - 1].frequency / binHz : f0;
        const float after = t + 1 < frames && melody[t + 1].frequency > 0.0f ? melody[t + 1].frequency / binHz : f0;
        const float slope = 0.5f * std::abs(after - before);
        float* row = mask.data() + static_cast<std::size_t>(t) * bins;
        for (int h = 1; h * f0 <= topBin; ++h) {
            const float centre = h * f0;
            const float sigma = 0.9f + 1.5f * h * slope;
            const int first = std::max(0, static_cast<int>(std::floor(centre - 3.0f * sigma)));
            const int last = std::min(bins - 1, static_cast<int>(std::ceil(centre + 3.0f * sigma)));
            for (int k = first; k <= last; ++k) {
                const float d = (static_cast<float>(k) - centre) / sigma;
                row[k] = std::max(row[k], std::exp(-0.5f * d * d));
            }
        }
    }
    return mask;
}

} // namespace separation::detail
