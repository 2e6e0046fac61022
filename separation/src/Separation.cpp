#include "separation/Separation.h"

#include "Bass.h"
#include "Diagnosis.h"
#include "DrumModel.h"
#include "Hpss.h"
#include "LowBand.h"
#include "Pitch.h"
#include "Stft.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace separation {

using detail::Complex;

namespace {

// ---------------------------------------------------------------------------------------------
// Progress: every stage reports into its own span of the whole; the callback sees one
// non-decreasing fraction and may cancel at any report.

struct ProgressState {
    const Progress* callback;
    double last = 0.0;
};

class Span {
public:
    Span(ProgressState& state, double begin, double end) : state_(&state), begin_(begin), end_(end) {}

    void operator()(double fraction) const {
        const double value = begin_ + (end_ - begin_) * std::clamp(fraction, 0.0, 1.0);
        state_->last = std::max(state_->last, value);
        if (*state_->callback && !(*state_->callback)(state_->last))
            throw Cancelled();
    }

    Span sub(double from, double to) const {
        return Span(*state_, begin_ + (end_ - begin_) * from, begin_ + (end_ - begin_) * to);
    }

private:
    ProgressState* state_;
    double begin_, end_;
};

constexpr int framesPerTick = 96;

// ---------------------------------------------------------------------------------------------
// Input checks

void validate(const Audio& audio, const char* what) {
    auto fail = [&](const std::string& why) { throw std::invalid_argument(std::string(what) + ": " + why); };
    if (audio.channels.empty() || audio.channels.size() > 2)
        fail("needs one or two channels, has " + std::to_string(audio.channels.size()));
    if (!(audio.sampleRate >= 8000.0 && audio.sampleRate <= 384000.0))
        fail("sample rate must be from 8 kHz to 384 kHz");
    for (const auto& channel : audio.channels) {
        if (channel.size() != audio.channels.front().size())
            fail("channels differ in length");
        for (float v : channel)
            if (!std::isfinite(v))
                fail("has a sample that is not a finite number");
    }
}

Audio silentLike(const Audio& audio) {
    Audio out;
    out.sampleRate = audio.sampleRate;
    out.channels.assign(audio.channelCount(), std::vector<float>(audio.frameCount(), 0.0f));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Analysis

struct Analysis {
    std::unique_ptr<detail::Stft> stft;
    int bins = 0;
    int frames = 0;
    std::size_t samples = 0;
    double sampleRate = 0.0;
    std::vector<std::vector<Complex>> spectra; // per channel, frame by frame
    std::vector<float> magnitude;              // root mean square over the channels

    std::size_t cells() const { return static_cast<std::size_t>(frames) * bins; }
    int size() const { return stft->size(); }
};

Analysis analyse(const Audio& audio, Span span) {
    Analysis a;
    a.stft = std::make_unique<detail::Stft>(detail::stftSizeFor(audio.sampleRate));
    a.bins = a.stft->bins();
    a.samples = audio.frameCount();
    a.frames = a.stft->frameCount(a.samples);
    a.sampleRate = audio.sampleRate;
    const std::size_t channels = audio.channelCount();
    a.spectra.resize(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        a.spectra[c].resize(a.cells());
        for (int t = 0; t < a.frames; t += framesPerTick) {
            a.stft->analyse(audio.channels[c].data(), a.samples, a.spectra[c].data(), t,
                            std::min(a.frames, t + framesPerTick));
            span((static_cast<double>(c) * a.frames + t) / (static_cast<double>(channels) * a.frames));
        }
    }
    a.magnitude.assign(a.cells(), 0.0f);
    for (const auto& spectrum : a.spectra)
        for (std::size_t i = 0; i < a.cells(); ++i)
            a.magnitude[i] += std::norm(spectrum[i]);
    const float scale = 1.0f / static_cast<float>(channels);
    for (float& m : a.magnitude)
        m = std::sqrt(m * scale);
    span(1.0);
    return a;
}

// ---------------------------------------------------------------------------------------------
// Drums: harmonic/percussive separation. The first pass compares the mixture smoothed along time
// (harmonic) and along frequency (percussive), with a residual for what is clearly neither; the
// residual (mostly reverberation and the noisy parts of held notes) stays with the harmonic part,
// which measured better than sharing it with the drums. A second pass smooths each estimate along
// its own direction again (kernel backfitting) and splits the mixture anew: the first pass's
// percussive estimate still holds note onsets that the frequency median of the estimate itself
// no longer finds vertical.

struct DrumSplit {
    std::vector<float> harmonic; // magnitude
    std::vector<float> drums;    // magnitude
};

// With `lowFeatures`, the low band's features are handed out there and its learnt model is not
// applied (to train it on what the rules before it give).
DrumSplit splitDrums(const Analysis& a, Span span, std::vector<float>* lowFeatures = nullptr) {
    const int low = detail::lowBandBins(a.bins, a.sampleRate, a.size());
    const auto lowCell = [&](int t, int k) { return static_cast<std::size_t>(t) * low + k; };
    std::vector<float> splitShare(static_cast<std::size_t>(a.frames) * low);
    std::vector<float> templateShare(splitShare.size()), onset(splitShare.size());
    detail::HpssSettings settings;
    // About 400 ms along time and 200 Hz along frequency, whatever the sample rate.
    const double hopSeconds = a.stft->hop() / a.sampleRate;
    settings.timeLength = std::max(3, static_cast<int>(std::lround(0.4 / hopSeconds)) | 1);
    settings.frequencyLength = std::max(3, static_cast<int>(std::lround(200.0 / (a.sampleRate / a.size()))) | 1);
    settings.margin = 1.5f;
    DrumSplit split;
    detail::hpssMasks(a.magnitude, a.frames, a.bins, settings, split.harmonic, split.drums,
                      [&](double f) { span(0.6 * f); });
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
        detail::medianAlongTime(split.harmonic, a.frames, a.bins, b == 0 ? settings.timeLength : shortLength, h, first,
                                last);
        span(0.6 + 0.2 * (b + 1) / blocks);
    }
    detail::medianAlongFrequency(split.drums, a.bins, settings.frequencyLength, p, 0, a.frames);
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
        }
    // Templates learnt per song from the split's two sides, fitted to the mixture, judge every
    // cell again: they tell a recurring drum sample from a note's onset, which look alike to the
    // medians. Their share weighs more than the split's in the drums' model.
    // (The medians' buffers are spent: one holds the share, the other goes.)
    p = std::vector<float>();
    std::vector<float>& share = h;
    detail::drumTemplateShare(a.magnitude, split.drums, split.harmonic, a.frames, a.bins, a.sampleRate, a.size(),
                              detail::DrumTemplateSettings{}, share, [&](double f) { span(0.8 + 0.2 * f); });
    for (std::size_t i = 0; i < a.cells(); ++i) {
        const float magnitude = a.magnitude[i];
        const float fromSplit = magnitude > 0.0f ? split.drums[i] / magnitude : 0.0f;
        const float m = 0.7f * share[i] + 0.3f * fromSplit;
        split.drums[i] = m * magnitude;
        split.harmonic[i] = (1.0f - m) * magnitude;
    }
    for (int t = 0; t < a.frames; ++t)
        for (int k = 0; k < low; ++k)
            templateShare[lowCell(t, k)] = share[static_cast<std::size_t>(t) * a.bins + k];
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
    detail::LowDrumTrace trace;
    const detail::LowDrumSettings lowSettings;
    detail::refineLowDrums(a.magnitude, split.harmonic, a.frames, a.bins, a.sampleRate, a.size(), lowSettings,
                           split.drums, &trace);
    // Below 300 Hz each of the rules above is right in some cells and wrong in others (a bass
    // note's attack looks like a hit to all of them, a kick on a held note to none): a network
    // trained on rendered songs weighs their verdicts together with the cell's surroundings, and
    // its share of the power replaces both models there.
    detail::LowBandInputs in;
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
    std::vector<float> features = detail::lowBandFeatures(in);
    if (lowFeatures != nullptr) {
        *lowFeatures = std::move(features);
    } else {
        std::vector<float> shares;
        detail::lowBandShares(features, shares);
        for (int t = 0; t < a.frames; ++t)
            for (int k = 0; k < low; ++k) {
                const float q = shares[lowCell(t, k)];
                const std::size_t i = static_cast<std::size_t>(t) * a.bins + k;
                split.drums[i] = std::sqrt(q) * a.magnitude[i];
                split.harmonic[i] = std::sqrt(1.0f - q) * a.magnitude[i];
            }
    }
    span(1.0);
    return split;
}

// ---------------------------------------------------------------------------------------------
// Wiener filtering: turns power estimates of the sources into signals. With two channels and
// `spatial`, each source also gets a stereo image per frequency (its spatial covariance, learnt
// from a first single-channel estimate) and the filter is the multichannel Wiener filter, so that
// sources at different places in the stereo field separate better than by their spectra alone.

struct Hermitian2 {
    float a = 0.0f, d = 0.0f; // diagonal
    Complex b{};              // upper off-diagonal
};

// A source's power model for the filter.
struct SourceModel {
    std::vector<float>* power = nullptr;
    // The voice's model holds the whole mixture under its harmonics, a side-panned chord note at
    // the same bin included. With `yieldsTo` set, the cells whose stereo relation the image of
    // that other source explains better than this source's own hand it part of this source's
    // power (both powers are changed in place).
    int yieldsTo = -1;
    // A voice sits at one place in the stereo field whatever its pitch, but the song's image of
    // it at one frequency is learnt from the mixture under its lobes there, pulled to the side by
    // any part that often shares those bins; the drum kit's, likewise, by the notes that leak into
    // the drums' model. With `pooledOctaves` > 0 the image at each frequency is learnt from all
    // the bins within that many octaves either side. (The music's parts do sit at different
    // places at different frequencies: its image stays per bin.)
    double pooledOctaves = 0.0;
};

// Weighted second moments of a source's estimate, and their weight.
struct Moments {
    double ll = 0.0, rr = 0.0, re = 0.0, im = 0.0, norm = 0.0;

    Moments& operator+=(const Moments& o) {
        ll += o.ll;
        rr += o.rr;
        re += o.re;
        im += o.im;
        norm += o.norm;
        return *this;
    }
    Moments& operator-=(const Moments& o) {
        ll -= o.ll;
        rr -= o.rr;
        re -= o.re;
        im -= o.im;
        norm -= o.norm;
        return *this;
    }

    void add(Complex l, Complex r, float m) {
        const Complex yl = m * l, yr = m * r;
        const double nl = std::norm(yl), nr = std::norm(yr);
        const Complex cross = yl * std::conj(yr);
        ll += nl;
        rr += nr;
        re += cross.real();
        im += cross.imag();
        norm += 0.5 * (nl + nr);
    }
};

Hermitian2 imageFrom(const Moments& s) {
    if (s.norm <= 1e-20)
        return Hermitian2{1.0f, 1.0f, {}};
    // A little of the identity keeps every image invertible and modest.
    return Hermitian2{static_cast<float>(s.ll / s.norm) + 0.01f, static_cast<float>(s.rr / s.norm) + 0.01f,
                      Complex(static_cast<float>(s.re / s.norm), static_cast<float>(s.im / s.norm))};
}

// How badly a zero-mean Gaussian with covariance v x `image` explains the stereo cell (l, r), with
// v at its most likely value: det x (quadratic form)^2, the inverse of the likelihood up to a
// constant common to all images.
float spatialMisfit(const Hermitian2& image, Complex l, Complex r) {
    const float det = image.a * image.d - std::norm(image.b);
    const float quadratic =
        (image.d * std::norm(l) + image.a * std::norm(r) - 2.0f * (std::conj(l) * image.b * r).real()) / det;
    return det * quadratic * quadratic + 1e-30f;
}

// Source `from` hands source `to` the part of its power at each cell that the stereo images say is
// not its own: it keeps min(1, 2 x its posterior against `to`), as if the two were equally likely
// beforehand. A single cell's stereo relation is noisy (reverberation, the other sources), so the
// log-likelihood ratio is averaged over a neighbourhood first: a bin either side (a partial's
// main lobe) and about 0.1 s either side along time (a note's steady stretch).
void yieldBySpatialFit(const Analysis& a, const Hermitian2* fromImages, const Hermitian2* toImages,
                       std::vector<float>& from, std::vector<float>& to) {
    const int bins = a.bins;
    const int reach = std::max(1, static_cast<int>(std::lround(0.1 * a.sampleRate / a.stft->hop())));
    const int rows = 2 * reach + 1;
    // The last rows' log-likelihood ratios, each bin summed with its neighbours.
    std::vector<float> ring(static_cast<std::size_t>(rows) * bins);
    std::vector<float> raw(bins);
    auto fill = [&](int t) {
        const std::size_t row = static_cast<std::size_t>(t) * bins;
        for (int k = 0; k < bins; ++k) {
            const Complex l = a.spectra[0][row + k], r = a.spectra[1][row + k];
            raw[k] = std::log(spatialMisfit(toImages[k], l, r) / spatialMisfit(fromImages[k], l, r));
        }
        float* out = &ring[static_cast<std::size_t>(t % rows) * bins];
        for (int k = 0; k < bins; ++k)
            out[k] = raw[k] + (k > 0 ? raw[k - 1] : 0.0f) + (k + 1 < bins ? raw[k + 1] : 0.0f);
    };
    // The window's sum per bin, kept as rows enter and leave it.
    std::vector<double> window(bins, 0.0);
    auto slide = [&](int t, double sign) {
        const float* in = &ring[static_cast<std::size_t>(t % rows) * bins];
        for (int k = 0; k < bins; ++k)
            window[k] += sign * in[k];
    };
    for (int t = 0; t < std::min(reach, a.frames); ++t) {
        fill(t);
        slide(t, 1.0);
    }
    for (int t = 0; t < a.frames; ++t) {
        // The leaving row's slot is the one the entering row takes.
        if (t - reach - 1 >= 0)
            slide(t - reach - 1, -1.0);
        if (t + reach < a.frames) {
            fill(t + reach);
            slide(t + reach, 1.0);
        }
        const int first = std::max(0, t - reach), last = std::min(a.frames - 1, t + reach);
        const std::size_t row = static_cast<std::size_t>(t) * bins;
        for (int k = 0; k < bins; ++k) {
            const std::size_t i = row + k;
            if (!(from[i] > 0.0f))
                continue;
            const int across = 1 + (k > 0) + (k + 1 < bins);
            const auto ratio = static_cast<float>(window[k] / (across * (last - first + 1)));
            const float keep = std::min(1.0f, 2.0f / (1.0f + std::exp(-ratio)));
            to[i] += (1.0f - keep) * from[i];
            from[i] *= keep;
        }
    }
}

// The signals of the first `wanted` sources (each with the analysis' channels).
std::vector<Audio> wienerSynthesis(const Analysis& a, const std::vector<SourceModel>& models, std::size_t wanted,
                                   bool spatial, Span span) {
    const std::size_t sources = models.size();
    const std::size_t channels = a.spectra.size();
    const int bins = a.bins;
    const bool stereo = spatial && channels == 2;
    constexpr float tiny = 1e-12f;
    auto power = [&](std::size_t j, std::size_t i) { return (*models[j].power)[i]; };

    std::vector<Hermitian2> images;
    if (stereo) {
        images.resize(sources * bins);
        // The source another yields to is judged by the image of the cells it clearly holds (more
        // than half of): its image over all cells is also learnt from what leaks into it, and where
        // it is only leakage (a dry voice's own harmonics away from a side-panned note) that image
        // matches the voice's own and took the voice's harmonics away.
        constexpr float sureShare = 0.5f;
        std::vector<bool> judged(sources, false);
        for (const auto& model : models)
            if (model.yieldsTo >= 0)
                judged[static_cast<std::size_t>(model.yieldsTo)] = true;
        std::vector<Moments> sums(sources * bins), sure(sources * bins);
        for (int t = 0; t < a.frames; ++t) {
            const std::size_t row = static_cast<std::size_t>(t) * bins;
            for (int k = 0; k < bins; ++k) {
                const std::size_t i = row + k;
                float total = tiny;
                for (std::size_t j = 0; j < sources; ++j)
                    total += power(j, i);
                for (std::size_t j = 0; j < sources; ++j) {
                    const float m = power(j, i) / total;
                    sums[j * bins + k].add(a.spectra[0][i], a.spectra[1][i], m);
                    if (judged[j] && m > sureShare)
                        sure[j * bins + k].add(a.spectra[0][i], a.spectra[1][i], m);
                }
            }
            if (t % framesPerTick == 0)
                span(0.25 * t / a.frames);
        }
        for (std::size_t j = 0; j < sources; ++j) {
            if (models[j].pooledOctaves <= 0.0) {
                for (int k = 0; k < bins; ++k)
                    images[j * bins + k] = imageFrom(sums[j * bins + k]);
                continue;
            }
            // Running sums along frequency, so that each bin's band is one difference.
            std::vector<Moments> below(bins + 1);
            for (int k = 0; k < bins; ++k) {
                const Moments& x = sums[j * bins + k];
                below[k + 1] = below[k];
                below[k + 1] += x;
            }
            const double ratio = std::exp2(models[j].pooledOctaves);
            for (int k = 0; k < bins; ++k) {
                const int low = static_cast<int>(std::floor(k / ratio));
                const int high = std::min(bins - 1, std::max(k + 1, static_cast<int>(std::ceil(k * ratio))));
                const Moments &upper = below[high + 1], &lower = below[low];
                Moments band = upper;
                band -= lower;
                images[j * bins + k] = imageFrom(band);
            }
        }
        for (std::size_t j = 0; j < sources; ++j)
            if (models[j].yieldsTo >= 0) {
                const auto other = static_cast<std::size_t>(models[j].yieldsTo);
                // Where the source holds few cells clearly (under a tenth of its weight), its place
                // is unknown: a diffuse image, which a coherent voice always fits better.
                std::vector<Hermitian2> target(bins);
                for (int k = 0; k < bins; ++k) {
                    const Moments& clear = sure[other * bins + k];
                    target[k] = clear.norm > 1e-20 && clear.norm >= 0.1 * sums[other * bins + k].norm
                                    ? imageFrom(clear)
                                    : Hermitian2{1.0f, 1.0f, {}};
                }
                yieldBySpatialFit(a, &images[j * bins], target.data(), *models[j].power, *models[other].power);
            }
        span(0.3);
    }

    std::vector<Audio> out(wanted);
    for (auto& audio : out) {
        audio.sampleRate = a.sampleRate;
        audio.channels.assign(channels, std::vector<float>(a.samples, 0.0f));
    }
    std::vector<Complex> frame(static_cast<std::size_t>(wanted) * channels * bins);
    const Span synthesis = stereo ? span.sub(0.3, 1.0) : span;
    for (int t = 0; t < a.frames; ++t) {
        const std::size_t row = static_cast<std::size_t>(t) * bins;
        for (int k = 0; k < bins; ++k) {
            const std::size_t i = row + k;
            float total = 0.0f;
            for (std::size_t j = 0; j < sources; ++j)
                total += power(j, i);
            if (!stereo) {
                const float inverse = total > tiny ? 1.0f / total : 0.0f;
                for (std::size_t j = 0; j < wanted; ++j) {
                    const float m = total > tiny ? power(j, i) * inverse : 1.0f / static_cast<float>(sources);
                    for (std::size_t c = 0; c < channels; ++c)
                        frame[(j * channels + c) * bins + k] = m * a.spectra[c][i];
                }
                continue;
            }
            // Mixture covariance: sum of power x image, regularised.
            float ma = 0.0f, md = 0.0f;
            Complex mb{};
            for (std::size_t j = 0; j < sources; ++j) {
                const float v = power(j, i);
                const Hermitian2& im = images[j * bins + k];
                ma += v * im.a;
                md += v * im.d;
                mb += v * im.b;
            }
            const float load = 1e-3f * (ma + md) + tiny;
            ma += load;
            md += load;
            const float det = ma * md - std::norm(mb);
            const Complex l = a.spectra[0][i], r = a.spectra[1][i];
            if (!(det > tiny * tiny)) {
                for (std::size_t j = 0; j < wanted; ++j) {
                    const float m = total > tiny ? power(j, i) / total : 1.0f / static_cast<float>(sources);
                    frame[(j * channels + 0) * bins + k] = m * l;
                    frame[(j * channels + 1) * bins + k] = m * r;
                }
                continue;
            }
            // z = inverse(mixture) x
            const float inv = 1.0f / det;
            const Complex zl = (md * l - mb * r) * inv;
            const Complex zr = (-std::conj(mb) * l + ma * r) * inv;
            for (std::size_t j = 0; j < wanted; ++j) {
                const float v = power(j, i);
                const Hermitian2& im = images[j * bins + k];
                frame[(j * channels + 0) * bins + k] = v * (im.a * zl + im.b * zr);
                frame[(j * channels + 1) * bins + k] = v * (std::conj(im.b) * zl + im.d * zr);
            }
        }
        for (std::size_t j = 0; j < wanted; ++j)
            for (std::size_t c = 0; c < channels; ++c)
                a.stft->synthesiseFrame(&frame[(j * channels + c) * bins], t, a.samples, out[j].channels[c].data());
        if (t % framesPerTick == 0)
            synthesis(static_cast<double>(t) / a.frames);
    }
    span(1.0);
    return out;
}

Audio minus(const Audio& a, const Audio& b) {
    Audio out = a;
    for (std::size_t c = 0; c < out.channels.size(); ++c)
        for (std::size_t i = 0; i < out.channels[c].size(); ++i)
            out.channels[c][i] -= b.channels[c][i];
    return out;
}

// Frame t of the analysis is centred on sample (t - 1) * hop.
double frameTime(const Analysis& a, int t) {
    return (t - 1) * static_cast<double>(a.stft->hop()) / a.sampleRate;
}

// Silences the vocals wherever the melody has no voice, with short fades at the edges.
void gateToVoice(Audio& vocals, const Analysis& a, const std::vector<detail::MelodyFrame>& melody) {
    const std::size_t samples = vocals.frameCount();
    std::vector<float> gain(samples, 0.0f);
    const auto hop = static_cast<std::ptrdiff_t>(a.stft->hop());
    for (int t = 0; t < a.frames; ++t) {
        if (melody[t].frequency <= 0.0f)
            continue;
        // The frame's window reaches two hops either side of its centre.
        const std::ptrdiff_t centre = (t - 1) * hop;
        const std::ptrdiff_t first = std::max<std::ptrdiff_t>(0, centre - 2 * hop);
        const std::ptrdiff_t last = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(samples), centre + 2 * hop);
        for (std::ptrdiff_t n = first; n < last; ++n)
            gain[n] = 1.0f;
    }
    // 10 ms linear fades instead of hard edges.
    const auto fade = std::max<std::size_t>(1, static_cast<std::size_t>(0.01 * vocals.sampleRate));
    std::vector<float> smooth(gain);
    float level = 0.0f;
    const float step = 1.0f / static_cast<float>(fade);
    for (std::size_t n = 0; n < samples; ++n) {
        level = gain[n] > level ? std::min(gain[n], level + step) : std::max(gain[n], level - step);
        smooth[n] = level;
    }
    level = 0.0f;
    for (std::size_t n = samples; n-- > 0;) {
        level = smooth[n] > level ? std::min(smooth[n], level + step) : std::max(smooth[n], level - step);
        smooth[n] = std::min(smooth[n], level);
    }
    for (auto& channel : vocals.channels)
        for (std::size_t n = 0; n < samples; ++n)
            channel[n] *= smooth[n];
}

// ---------------------------------------------------------------------------------------------
// Algorithms

int secondsToFrames(const Analysis& a, double seconds) {
    return static_cast<int>(std::lround(seconds * a.sampleRate / a.stft->hop()));
}

// Voices ring on after the note (reverberation, release) and start a little before the tracker
// is sure: carry each voiced stretch's edge pitch a few frames further on both sides.
void extendVoicing(std::vector<detail::MelodyFrame>& melody, int before, int after) {
    const int frames = static_cast<int>(melody.size());
    std::vector<detail::MelodyFrame> out(melody);
    for (int t = 0; t < frames; ++t) {
        if (melody[t].frequency <= 0.0f)
            continue;
        if (t + 1 < frames && melody[t + 1].frequency <= 0.0f)
            for (int d = 1; d <= after && t + d < frames && melody[t + d].frequency <= 0.0f; ++d)
                if (out[t + d].frequency <= 0.0f)
                    out[t + d] = detail::MelodyFrame{melody[t].frequency, 0.0f};
        if (t > 0 && melody[t - 1].frequency <= 0.0f)
            for (int d = 1; d <= before && t - d >= 0 && melody[t - d].frequency <= 0.0f; ++d)
                out[t - d] = detail::MelodyFrame{melody[t].frequency, 0.0f};
    }
    melody = std::move(out);
}

// The root mean square of `other` (magnitudes) over the cells of the same bin within `reach` frames
// either side that the lobes leave alone, at the cells under the lobes (at most the mixture's
// level there); zero away from the lobes and where no such cell is near.
std::vector<float> levelBesideLobes(const std::vector<float>& lobes, const std::vector<float>& other, const Analysis& a,
                                    int reach) {
    constexpr float underLobe = 0.05f, besideLobe = 0.2f;
    std::vector<float> out(a.cells(), 0.0f);
    // Sums over the window of frames [t - reach, t + reach], slid along time row by row.
    std::vector<double> power(a.bins, 0.0), count(a.bins, 0.0);
    auto slide = [&](int t, double sign) {
        if (t < 0 || t >= a.frames)
            return;
        const std::size_t row = static_cast<std::size_t>(t) * a.bins;
        for (int k = 0; k < a.bins; ++k)
            if (lobes[row + k] < besideLobe) {
                power[k] += sign * double(other[row + k]) * other[row + k];
                count[k] += sign;
            }
    };
    for (int t = 0; t < reach; ++t)
        slide(t, 1.0);
    for (int t = 0; t < a.frames; ++t) {
        slide(t + reach, 1.0);
        slide(t - reach - 1, -1.0);
        const std::size_t row = static_cast<std::size_t>(t) * a.bins;
        for (int k = 0; k < a.bins; ++k)
            if (lobes[row + k] >= underLobe && count[k] > 0.5)
                out[row + k] =
                    std::min(a.magnitude[row + k], static_cast<float>(std::sqrt(std::max(0.0, power[k]) / count[k])));
    }
    return out;
}

// What the accompaniment plays under the voice's lobes. A held chord note at a voice's harmonic
// shows itself beside the voice: the vibrato moves the lobe off that bin now and then, and the
// note sounds on a moment before and after the sung one. Its level there, from the cells of the
// same bin within 80 ms that the lobes leave alone, stands for it under the lobe; without it the
// voice took the whole mixture there, chords and all. Held at most at the same bin's level over
// 2 s either side: the short window's level can be raised by a moment's onset or chord change
// beside the sung note, which then cost the voice that much of itself. The lesser of the two
// is a little low as an estimate of the level (1.3 × measured better, 1.6 alike).
std::vector<float> accompanimentUnderLobes(const std::vector<float>& lobes, const std::vector<float>& other,
                                           const Analysis& a) {
    std::vector<float> out = levelBesideLobes(lobes, other, a, std::max(1, secondsToFrames(a, 0.08)));
    const std::vector<float> longer = levelBesideLobes(lobes, other, a, std::max(1, secondsToFrames(a, 2.0)));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::min(a.magnitude[i], 1.3f * std::min(out[i], longer[i]));
    return out;
}

// The voice's power in a cell from its lobes' weight `c`, the mixture's magnitude `x` and the
// magnitudes the accompaniment (`under`) and the drums (`drums`, 0 where no drum model is at
// hand) hold there: its model leaves out twice the accompaniment's power and four times the
// drums', down to a tenth of the mixture's; what it sang itself, from which its reverberation
// rings on, leaves out four and eight times as much.
struct VoicePowers {
    float model, sung;
};

VoicePowers voicePowers(float c, float x, float under, float drums) {
    return {c * c * std::max(x * x - 2.0f * under * under - 4.0f * drums * drums, 0.1f * x * x),
            c * c * std::max(0.0f, x * x - 4.0f * under * under - 8.0f * drums * drums)};
}

// The voice's reverberation: every note rings on in the room at its own harmonics after the
// singer has moved to the next note or stopped, where the lobes of the new pitch (or none) no
// longer reach. Each cell's vocal power is carried on with an exponential decay and `share` of
// that tail joins the voice's model, so the filter can give the tail back to the vocals where the
// other parts are quiet; a loud held chord still outweighs it. The stereo filter, which also
// knows where the voice sits, takes a larger share (0.6, from a tail of the voice's own power
// without the accompaniment's and the drums'; 0.3 from the whole of the lobes' power) than the
// single-channel one (0.1, which has only the levels to go by and measured worse above it).
// The tail rings on from `sung` (powers, cell by cell: what the voice itself sang).
void addReverberation(std::vector<float>& power, const Analysis& a, float share, const std::vector<float>& sung) {
    constexpr double decaySeconds = 0.3; // of power: about 4 s to fall by 60 dB
    const auto carry = static_cast<float>(std::exp(-a.stft->hop() / a.sampleRate / decaySeconds));
    std::vector<float> tail(a.bins, 0.0f);
    for (int t = 0; t < a.frames; ++t) {
        float* row = power.data() + static_cast<std::size_t>(t) * a.bins;
        for (int k = 0; k < a.bins; ++k) {
            tail[k] = std::max(carry * tail[k], sung[static_cast<std::size_t>(t) * a.bins + k]);
            row[k] += share * tail[k];
        }
    }
}

// "Advanced" and "Automatic HQ": one analysis, drums by HPSS, the melody tracked on the harmonic
// part, the voice's harmonics from the melody, then the three tracks refined together by the
// stereo Wiener filter. Automatic HQ also cuts the vocals to where a voice is detected.
using MelodyAdjust = std::function<void(std::vector<detail::MelodyFrame>&)>;

// The true stems' magnitudes in place of the drum split's below a frequency (a diagnosis only).
struct LowBandTruth {
    const Audio* drums = nullptr;
    const Audio* rest = nullptr;
    double belowHz = 0.0;
};

void replaceLowBand(const Analysis& a, DrumSplit& split, const LowBandTruth& truth, Span span) {
    const Analysis drums = analyse(*truth.drums, span.sub(0.0, 0.5));
    const Analysis rest = analyse(*truth.rest, span.sub(0.5, 1.0));
    const int top = std::min(a.bins, static_cast<int>(std::ceil(truth.belowHz / (a.sampleRate / a.size()))));
    for (int t = 0; t < a.frames; ++t)
        for (int k = 0; k < top; ++k) {
            const std::size_t i = static_cast<std::size_t>(t) * a.bins + k;
            split.drums[i] = drums.magnitude[i];
            split.harmonic[i] = rest.magnitude[i];
        }
}

Stems separateJointly(const Audio& song, bool voiceOnly, Span span, const MelodyAdjust& adjust = {},
                      const LowBandTruth& truth = {}) {
    const Analysis a = analyse(song, span.sub(0.0, 0.15));
    DrumSplit split = splitDrums(a, span.sub(0.15, 0.5));
    if (truth.drums != nullptr)
        replaceLowBand(a, split, truth, span.sub(0.5, 0.5));
    // The melody is tracked on the whole mixture (its harmonic part loses the voice's vibrato to
    // the percussive side), with the voice detector: stretches of steady instrument notes are left
    // to the music, which measured better than following them.
    detail::MelodySettings settings;
    settings.detectVoice = true;
    const Span pitchSpan = span.sub(0.5, 0.6);
    auto melody = detail::trackMelody(a.magnitude, a.frames, a.bins, a.sampleRate, a.size(), settings,
                                      [&](double f) { pitchSpan(f); });
    if (adjust)
        adjust(melody);
    // Automatic HQ keeps the vocals only where the voice was detected, with a short release.
    std::vector<detail::MelodyFrame> detected = melody;
    extendVoicing(detected, secondsToFrames(a, 0.035), secondsToFrames(a, 0.25));
    extendVoicing(melody, secondsToFrames(a, 0.035), secondsToFrames(a, 0.46));
    std::vector<float> vocals = detail::harmonicMask(melody, a.bins, a.sampleRate, a.size(), 10000.0f);
    // Source models: the voice takes the mixture under its harmonics (percussive or not), less what
    // the accompaniment plays there, and the music shares the rest with the drums. The drums keep
    // their model under the voice's lobes: a hi-hat or snare hit does not stop where the voice
    // sings, and the lobes reach 10 kHz, so taking it away there gave the drums' noise to the
    // vocals. In the filter the voice also yields to the music the cells that the music's stereo
    // image explains better than its own (a chord note panned to a side under a centred voice).
    std::vector<float>& music = split.harmonic;
    std::vector<float>& drums = split.drums;
    // The voice's reverberation rings on from what the voice itself sang: under its lobes less
    // four times what the accompaniment plays there (a tail that also carried on the chord notes
    // under the lobes gave them to the vocals after the voice had left them; 1 to 16 times
    // measured, 4 to 8 best), and less eight times the drums' model there: a cymbal or snare
    // under the lobes rang on in the vocals as the voice's tail (1, 4 or 16 times measured).
    // Kept in place of the accompaniment's levels once they are used. The voice's own model under
    // its lobes leaves out twice the accompaniment's power and four times the drums' (down to a
    // tenth of the mixture's): with the whole of it there the voice took a share of the hits and
    // chord notes it shared its lobes with (the drums alone at 1 or 8 times, or with the
    // accompaniment at 1 or 4 times, measured a little worse).
    std::vector<float> under = accompanimentUnderLobes(vocals, music, a);
    std::vector<float>& sung = under;
    for (std::size_t i = 0; i < a.cells(); ++i) {
        const float c = vocals[i];
        const float x = a.magnitude[i];
        const float m = (1.0f - c) * music[i] + c * under[i];
        const float d = drums[i];
        const VoicePowers voice = voicePowers(c, x, under[i], d);
        vocals[i] = voice.model;
        sung[i] = voice.sung;
        music[i] = m * m;
        drums[i] = d * d;
    }
    addReverberation(vocals, a, 0.6f, sung);
    std::vector<Audio> signals =
        wienerSynthesis(a, {{&vocals, 2, 2.0}, {&drums, -1, 2.0}, {&music}}, 2, true, span.sub(0.6, 1.0));
    Stems stems;
    stems.vocals = std::move(signals[0]);
    if (voiceOnly)
        gateToVoice(stems.vocals, a, detected);
    stems.drumless = minus(song, signals[1]);
    return stems;
}

// The drums and the rest by the stereo Wiener filter: a kit sits at its own place in the stereo
// field, which tells its hits from note onsets at the same frequencies a little better than the
// spectra alone.
Audio removeDrumsIn(const Audio& song, Span span) {
    const Analysis a = analyse(song, span.sub(0.0, 0.2));
    DrumSplit split = splitDrums(a, span.sub(0.2, 0.7));
    for (std::size_t i = 0; i < a.cells(); ++i) {
        split.harmonic[i] *= split.harmonic[i];
        split.drums[i] *= split.drums[i];
    }
    std::vector<Audio> drums =
        wienerSynthesis(a, {{&split.drums, -1, 2.0}, {&split.harmonic}}, 1, true, span.sub(0.7, 1.0));
    return minus(song, drums[0]);
}

PitchTrack trackPitchIn(const Audio& audio, bool detectVoice, Span span) {
    const Analysis a = analyse(audio, span.sub(0.0, 0.5));
    detail::MelodySettings settings;
    settings.detectVoice = detectVoice;
    const Span pitchSpan = span.sub(0.5, 1.0);
    const auto melody = detail::trackMelody(a.magnitude, a.frames, a.bins, a.sampleRate, a.size(), settings,
                                            [&](double f) { pitchSpan(f); });
    PitchTrack track;
    track.hopSeconds = a.stft->hop() / a.sampleRate;
    // Frame t is centred on (t - 1) hops: estimate i is frame i + 1.
    for (int t = 1; t < a.frames; ++t) {
        track.frequencies.push_back(melody[t].frequency);
        track.confidences.push_back(melody[t].confidence);
    }
    return track;
}

Audio extractVocalsIn(const Audio& song, const Audio& drumless, const PitchTrack& pitch, Span span) {
    // The drum-less mix, cut or padded to the song's length.
    Audio input = drumless;
    for (auto& channel : input.channels)
        channel.resize(song.frameCount(), 0.0f);
    const Analysis a = analyse(input, span.sub(0.0, 0.4));
    std::vector<detail::MelodyFrame> melody(a.frames);
    if (pitch.hopSeconds > 0.0) {
        for (int t = 0; t < a.frames; ++t) {
            const double index = std::round(frameTime(a, t) / pitch.hopSeconds);
            if (index >= 0.0 && index < static_cast<double>(pitch.frequencies.size())) {
                const auto i = static_cast<std::size_t>(index);
                melody[t].frequency = std::max(0.0f, pitch.frequencies[i]);
                melody[t].confidence = i < pitch.confidences.size() ? pitch.confidences[i] : 0.0f;
            }
        }
    }
    extendVoicing(melody, secondsToFrames(a, 0.035), secondsToFrames(a, 0.46));
    std::vector<float> vocals = detail::harmonicMask(melody, a.bins, a.sampleRate, a.size(), 10000.0f);
    // The voice's model and its reverberation without the accompaniment under its lobes, as in
    // Advanced.
    std::vector<float> under = accompanimentUnderLobes(vocals, a.magnitude, a);
    std::vector<float>& sung = under;
    std::vector<float> rest(a.cells());
    for (std::size_t i = 0; i < a.cells(); ++i) {
        const float c = vocals[i];
        const float x = a.magnitude[i];
        const float r = x - c * x + c * under[i];
        const VoicePowers voice = voicePowers(c, x, under[i], 0.0f);
        vocals[i] = voice.model;
        sung[i] = voice.sung;
        rest[i] = r * r;
    }
    addReverberation(vocals, a, 0.1f, sung);
    std::vector<Audio> out = wienerSynthesis(a, {{&vocals}, {&rest}}, 1, false, span.sub(0.4, 1.0));
    return std::move(out[0]);
}

} // namespace

const char* algorithmName(Algorithm algorithm) noexcept {
    switch (algorithm) {
    case Algorithm::automaticHq:
        return "automatic-hq";
    case Algorithm::genericHq:
        return "generic-hq";
    case Algorithm::advanced:
        return "advanced";
    }
    return "advanced";
}

Algorithm algorithmFromName(std::string_view name) {
    for (Algorithm a : {Algorithm::advanced, Algorithm::genericHq, Algorithm::automaticHq})
        if (name == algorithmName(a))
            return a;
    throw std::invalid_argument("unknown separation algorithm \"" + std::string(name) +
                                "\" (use advanced, generic-hq or automatic-hq)");
}

Stems separate(const Audio& song, Algorithm algorithm, const Progress& progress) {
    validate(song, "song");
    ProgressState state{&progress};
    const Span all(state, 0.0, 1.0);
    all(0.0);
    Stems stems;
    if (song.frameCount() == 0) {
        stems.vocals = silentLike(song);
        stems.drumless = silentLike(song);
    } else if (algorithm == Algorithm::genericHq) {
        stems.drumless = removeDrumsIn(song, all.sub(0.0, 0.4));
        const PitchTrack pitch = trackPitchIn(stems.drumless, false, all.sub(0.4, 0.65));
        stems.vocals = extractVocalsIn(song, stems.drumless, pitch, all.sub(0.65, 1.0));
    } else {
        stems = separateJointly(song, algorithm == Algorithm::automaticHq, all);
    }
    all(1.0);
    return stems;
}

namespace detail {

Stems separateAdvancedAdjusted(const Audio& song, const std::function<void(std::vector<MelodyFrame>&)>& adjust) {
    validate(song, "song");
    const Progress none;
    ProgressState state{&none};
    if (song.frameCount() == 0)
        return Stems{silentLike(song), silentLike(song)};
    return separateJointly(song, false, Span(state, 0.0, 1.0), adjust);
}

Stems separateAdvancedWithTrueLowDrums(const Audio& song, const Audio& drums, const Audio& rest, double belowHz) {
    validate(song, "song");
    for (const Audio* stem : {&drums, &rest}) {
        validate(*stem, "true stem");
        if (stem->channelCount() != song.channelCount() || stem->sampleRate != song.sampleRate ||
            stem->frameCount() != song.frameCount())
            throw std::invalid_argument("true stem: needs the song's length, sample rate and channel count");
    }
    const Progress none;
    ProgressState state{&none};
    if (song.frameCount() == 0)
        return Stems{silentLike(song), silentLike(song)};
    return separateJointly(song, false, Span(state, 0.0, 1.0), {}, LowBandTruth{&drums, &rest, belowHz});
}

LowBandRows lowBandTrainingRows(const Audio& song, const Audio& drums) {
    validate(song, "song");
    validate(drums, "true stem");
    if (drums.channelCount() != song.channelCount() || drums.sampleRate != song.sampleRate ||
        drums.frameCount() != song.frameCount())
        throw std::invalid_argument("true stem: needs the song's length, sample rate and channel count");
    LowBandRows rows;
    if (song.frameCount() == 0)
        return rows;
    const Progress none;
    ProgressState state{&none};
    const Span span(state, 0.0, 1.0);
    const Analysis a = analyse(song, span);
    splitDrums(a, span, &rows.features);
    const Analysis d = analyse(drums, span);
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
            double along = 0.0, power = 0.0;
            for (std::size_t c = 0; c < a.spectra.size(); ++c) {
                along += (d.spectra[c][i] * std::conj(a.spectra[c][i])).real();
                power += std::norm(a.spectra[c][i]);
            }
            const std::size_t r = static_cast<std::size_t>(t) * low + k;
            rows.targets[r] = power > 0.0 ? static_cast<float>(std::clamp(along / power, 0.0, 1.0)) : 0.0f;
            rows.weights[r] = drumEnergy > 0.0 ? static_cast<float>(power / drumEnergy) : 0.0f;
        }
    return rows;
}

} // namespace detail

Audio removeDrums(const Audio& song, const Progress& progress) {
    validate(song, "song");
    ProgressState state{&progress};
    const Span all(state, 0.0, 1.0);
    all(0.0);
    Audio out = song.frameCount() == 0 ? silentLike(song) : removeDrumsIn(song, all);
    all(1.0);
    return out;
}

PitchTrack trackPitch(const Audio& audio, bool detectVoice, const Progress& progress) {
    validate(audio, "audio");
    ProgressState state{&progress};
    const Span all(state, 0.0, 1.0);
    all(0.0);
    PitchTrack track;
    if (audio.frameCount() == 0)
        track.hopSeconds = detail::stftSizeFor(audio.sampleRate) / 4 / audio.sampleRate;
    else
        track = trackPitchIn(audio, detectVoice, all);
    all(1.0);
    return track;
}

Audio extractVocals(const Audio& song, const Audio& drumless, const PitchTrack& pitch, const Progress& progress) {
    validate(song, "song");
    validate(drumless, "drum-less mix");
    if (drumless.channelCount() != song.channelCount() || drumless.sampleRate != song.sampleRate)
        throw std::invalid_argument("drum-less mix: needs the song's sample rate and channel count");
    ProgressState state{&progress};
    const Span all(state, 0.0, 1.0);
    all(0.0);
    Audio out = song.frameCount() == 0 ? silentLike(song) : extractVocalsIn(song, drumless, pitch, all);
    all(1.0);
    return out;
}

} // namespace separation
