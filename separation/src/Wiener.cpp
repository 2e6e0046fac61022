#include "Wiener.h"
#include "FastLog.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace separation::detail {
namespace {

struct Hermitian2 {
    float a = 0.0f, d = 0.0f; // diagonal
    Complex b{};              // upper off-diagonal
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

// The moments of every source and bin, one array per moment, so that a frame's cells are added
// side by side across the bins (each sum still takes its frames in order, so the result is the
// same to the bit as adding cell by cell).
struct MomentRows {
    std::vector<double> ll, rr, re, im, norm;

    explicit MomentRows(std::size_t n) : ll(n), rr(n), re(n), im(n), norm(n) {}

    Moments at(std::size_t i) const { return Moments{ll[i], rr[i], re[i], im[i], norm[i]}; }
};

// Moments::add for the cells of one frame and one source, with share m = power / total; the sure
// moments take only the cells with a share above `sureShare`. One loop for each case, and the sure
// cells picked by a factor of 1 or 0 rather than a branch, so that the loop runs side by side
// (adding a zero leaves a sum that starts at +0 as it is).
template <bool WithSure>
[[gnu::always_inline]] inline void
addFrameCells(const float* __restrict power, const float* __restrict total, const Complex* __restrict left,
              const Complex* __restrict right, int bins, double* __restrict ll, double* __restrict rr,
              double* __restrict re, double* __restrict im, double* __restrict norm, double* __restrict sureLl,
              double* __restrict sureRr, double* __restrict sureRe, double* __restrict sureIm,
              double* __restrict sureNorm, float sureShare) {
    const float* l = reinterpret_cast<const float*>(left);
    const float* r = reinterpret_cast<const float*>(right);
    for (int k = 0; k < bins; ++k) {
        const float m = power[k] / total[k];
        const float a = m * l[2 * k], b = m * l[2 * k + 1], c = m * r[2 * k], d = -(m * r[2 * k + 1]);
        const double nl = a * a + b * b, nr = c * c + d * d;
        // yl x conj(yr), as the complex product forms it
        const double x = a * c - b * d, y = a * d + b * c;
        const double n = 0.5 * (nl + nr);
        ll[k] += nl;
        rr[k] += nr;
        re[k] += x;
        im[k] += y;
        norm[k] += n;
        if constexpr (WithSure) {
            const double sure = static_cast<double>(static_cast<float>(m > sureShare));
            sureLl[k] += sure * nl;
            sureRr[k] += sure * nr;
            sureRe[k] += sure * x;
            sureIm[k] += sure * y;
            sureNorm[k] += sure * n;
        }
    }
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void addFrame(const float* __restrict power, const float* __restrict total, const Complex* __restrict left,
              const Complex* __restrict right, int bins, double* __restrict ll, double* __restrict rr,
              double* __restrict re, double* __restrict im, double* __restrict norm, double* __restrict sureLl,
              double* __restrict sureRr, double* __restrict sureRe, double* __restrict sureIm,
              double* __restrict sureNorm, float sureShare) {
    if (sureLl)
        addFrameCells<true>(power, total, left, right, bins, ll, rr, re, im, norm, sureLl, sureRr, sureRe, sureIm,
                            sureNorm, sureShare);
    else
        addFrameCells<false>(power, total, left, right, bins, ll, rr, re, im, norm, sureLl, sureRr, sureRe, sureIm,
                             sureNorm, sureShare);
}

// The stereo filter for every bin of one frame, bin by bin side by side: the mixture's covariance
// from the sources' powers and images (images one array per entry, source after source), z =
// inverse(mixture) x, and each wanted source's image x power x z into `frame`. The same operations
// in the same order as the complex arithmetic cell by cell; where the mixture is not invertible
// (det not above tiny^2) the caller puts in the fallback.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void mixFrame(int bins, std::size_t sources, std::size_t wanted, const float* const* power,
              const float* __restrict imageA, const float* __restrict imageD, const float* __restrict imageRe,
              const float* __restrict imageIm, const Complex* left, const Complex* right, float tiny,
              float* __restrict scratch, float* __restrict det, Complex* frame) {
    const auto n = static_cast<std::size_t>(bins);
    float* __restrict ma = scratch;
    float* __restrict md = ma + n;
    float* __restrict mbr = md + n;
    float* __restrict mbi = mbr + n;
    float* __restrict zlr = mbi + n;
    float* __restrict zli = zlr + n;
    float* __restrict zrr = zli + n;
    float* __restrict zri = zrr + n;
    std::fill(ma, ma + 4 * n, 0.0f);
    for (std::size_t j = 0; j < sources; ++j) {
        const float* __restrict v = power[j];
        const float *a = imageA + j * n, *d = imageD + j * n, *br = imageRe + j * n, *bi = imageIm + j * n;
        for (std::size_t k = 0; k < n; ++k) {
            ma[k] += v[k] * a[k];
            md[k] += v[k] * d[k];
            mbr[k] += v[k] * br[k];
            mbi[k] += v[k] * bi[k];
        }
    }
    const float* __restrict l = reinterpret_cast<const float*>(left);
    const float* __restrict r = reinterpret_cast<const float*>(right);
    for (std::size_t k = 0; k < n; ++k) {
        const float load = 1e-3f * (ma[k] + md[k]) + tiny;
        const float a = ma[k] + load, d = md[k] + load, br = mbr[k], bi = mbi[k];
        const float determinant = a * d - (br * br + bi * bi);
        det[k] = determinant;
        const float inv = 1.0f / determinant;
        const float lr = l[2 * k], li = l[2 * k + 1], rr = r[2 * k], ri = r[2 * k + 1];
        // (md l - mb r) / det and (-conj(mb) l + ma r) / det
        zlr[k] = (d * lr - (br * rr - bi * ri)) * inv;
        zli[k] = (d * li - (br * ri + bi * rr)) * inv;
        const float nbr = -br;
        zrr[k] = ((nbr * lr - bi * li) + a * rr) * inv;
        zri[k] = ((nbr * li + bi * lr) + a * ri) * inv;
    }
    for (std::size_t j = 0; j < wanted; ++j) {
        const float* __restrict v = power[j];
        const float *a = imageA + j * n, *d = imageD + j * n, *br = imageRe + j * n, *bi = imageIm + j * n;
        float* __restrict outLeft = reinterpret_cast<float*>(frame + (j * 2 + 0) * n);
        float* __restrict outRight = reinterpret_cast<float*>(frame + (j * 2 + 1) * n);
        for (std::size_t k = 0; k < n; ++k) {
            // v (a zl + b zr) and v (conj(b) zl + d zr)
            const float nbi = -bi[k];
            outLeft[2 * k] = (a[k] * zlr[k] + (br[k] * zrr[k] - bi[k] * zri[k])) * v[k];
            outLeft[2 * k + 1] = (a[k] * zli[k] + (br[k] * zri[k] + bi[k] * zrr[k])) * v[k];
            outRight[2 * k] = ((br[k] * zlr[k] - nbi * zli[k]) + d[k] * zrr[k]) * v[k];
            outRight[2 * k + 1] = ((br[k] * zli[k] + nbi * zlr[k]) + d[k] * zri[k]) * v[k];
        }
    }
}

Hermitian2 imageFrom(const Moments& s) {
    if (s.norm <= 1e-20)
        return Hermitian2{1.0f, 1.0f, {}};
    // A little of the identity keeps every image invertible and modest.
    return Hermitian2{static_cast<float>(s.ll / s.norm) + 0.01f, static_cast<float>(s.rr / s.norm) + 0.01f,
                      Complex(static_cast<float>(s.re / s.norm), static_cast<float>(s.im / s.norm))};
}

// A source's stereo images bin by bin, each quantity in its own array, so that a frame's bins go
// through the misfit side by side.
struct SpatialImages {
    std::vector<float> a, d, br, bi, det;

    SpatialImages(const Hermitian2* images, int bins)
        : a(static_cast<std::size_t>(bins)), d(a.size()), br(a.size()), bi(a.size()), det(a.size()) {
        for (std::size_t k = 0; k < a.size(); ++k) {
            a[k] = images[k].a;
            d[k] = images[k].d;
            br[k] = images[k].b.real();
            bi[k] = images[k].b.imag();
            det[k] = a[k] * d[k] - std::norm(images[k].b);
        }
    }
};

// The log of how much worse `to`'s images than `from`'s explain each stereo cell (l, r) of a frame:
// for each, a zero-mean Gaussian with covariance v x image, v at its most likely value, misfits by
// det x (quadratic form)^2, the inverse of the likelihood up to a constant common to all images.
// Clamped far beyond anything the images give, so that a running sum of them stays finite.
constexpr std::int32_t lowestRatioBits = std::bit_cast<std::int32_t>(1e-30f);
constexpr std::int32_t highestRatioBits = std::bit_cast<std::int32_t>(1e30f);

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void misfitRatios(const Complex* left, const Complex* right, const SpatialImages& to, const SpatialImages& from,
                  float* __restrict out) {
    const std::size_t bins = to.a.size();
    const auto* __restrict l = reinterpret_cast<const float*>(left);
    const auto* __restrict r = reinterpret_cast<const float*>(right);
    const float *__restrict ta = to.a.data(), *__restrict td = to.d.data(), *__restrict tbr = to.br.data(),
                            *__restrict tbi = to.bi.data(), *__restrict tdet = to.det.data();
    const float *__restrict fa = from.a.data(), *__restrict fd = from.d.data(), *__restrict fbr = from.br.data(),
                            *__restrict fbi = from.bi.data(), *__restrict fdet = from.det.data();
    for (std::size_t k = 0; k < bins; ++k) {
        const float lr = l[2 * k], li = l[2 * k + 1], rr = r[2 * k], ri = r[2 * k + 1];
        const float nl = lr * lr + li * li, nr = rr * rr + ri * ri;
        // Re(conj(l) b r) for each image's b.
        const float tx = tbr[k] * rr - tbi[k] * ri, ty = tbr[k] * ri + tbi[k] * rr;
        const float fx = fbr[k] * rr - fbi[k] * ri, fy = fbr[k] * ri + fbi[k] * rr;
        const float tq = (td[k] * nl + ta[k] * nr - 2.0f * (lr * tx + li * ty)) / tdet[k];
        const float fq = (fd[k] * nl + fa[k] * nr - 2.0f * (lr * fx + li * fy)) / fdet[k];
        const float ratio = (tdet[k] * tq * tq + 1e-30f) / (fdet[k] * fq * fq + 1e-30f);
        // Clamped on the bits, which order positive floats as integers (and a float's comparisons
        // kept the loop from running side by side).
        std::int32_t bits;
        std::memcpy(&bits, &ratio, sizeof bits);
        bits = std::clamp(bits, lowestRatioBits, highestRatioBits);
        float clamped;
        std::memcpy(&clamped, &bits, sizeof clamped);
        out[k] = logOfNormal(clamped);
    }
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
    const SpatialImages toSplit(toImages, bins), fromSplit(fromImages, bins);
    auto fill = [&](int t) {
        const std::size_t row = static_cast<std::size_t>(t) * bins;
        misfitRatios(a.spectra[0].data() + row, a.spectra[1].data() + row, toSplit, fromSplit, raw.data());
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

} // namespace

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
        {
            MomentRows sumRows(sources * bins), sureRows(sources * bins);
            std::vector<float> totals(static_cast<std::size_t>(bins));
            for (int t = 0; t < a.frames; ++t) {
                const std::size_t row = static_cast<std::size_t>(t) * bins;
                for (int k = 0; k < bins; ++k) {
                    float total = tiny;
                    for (std::size_t j = 0; j < sources; ++j)
                        total += power(j, row + k);
                    totals[static_cast<std::size_t>(k)] = total;
                }
                for (std::size_t j = 0; j < sources; ++j) {
                    const std::size_t o = j * bins;
                    const bool withSure = judged[j];
                    addFrame(models[j].power->data() + row, totals.data(), a.spectra[0].data() + row,
                             a.spectra[1].data() + row, bins, &sumRows.ll[o], &sumRows.rr[o], &sumRows.re[o],
                             &sumRows.im[o], &sumRows.norm[o], withSure ? &sureRows.ll[o] : nullptr,
                             withSure ? &sureRows.rr[o] : nullptr, withSure ? &sureRows.re[o] : nullptr,
                             withSure ? &sureRows.im[o] : nullptr, withSure ? &sureRows.norm[o] : nullptr, sureShare);
                }
                if (t % framesPerTick == 0)
                    span(0.25 * t / a.frames);
            }
            for (std::size_t i = 0; i < sums.size(); ++i) {
                sums[i] = sumRows.at(i);
                sure[i] = sureRows.at(i);
            }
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
    // The images one array per entry, for the frames' filter bin by bin side by side.
    std::vector<float> imageA, imageD, imageRe, imageIm, mixScratch, det;
    std::vector<const float*> powerRow(sources);
    if (stereo) {
        imageA.resize(images.size());
        imageD.resize(images.size());
        imageRe.resize(images.size());
        imageIm.resize(images.size());
        for (std::size_t i = 0; i < images.size(); ++i) {
            imageA[i] = images[i].a;
            imageD[i] = images[i].d;
            imageRe[i] = images[i].b.real();
            imageIm[i] = images[i].b.imag();
        }
        mixScratch.resize(static_cast<std::size_t>(bins) * 8);
        det.resize(static_cast<std::size_t>(bins));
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
        if (stereo) {
            for (std::size_t j = 0; j < sources; ++j)
                powerRow[j] = models[j].power->data() + row;
            mixFrame(bins, sources, wanted, powerRow.data(), imageA.data(), imageD.data(), imageRe.data(),
                     imageIm.data(), a.spectra[0].data() + row, a.spectra[1].data() + row, tiny, mixScratch.data(),
                     det.data(), frame.data());
        }
        for (int k = 0; k < bins; ++k) {
            // Done above, but for the cells whose mixture could not be inverted.
            if (stereo && det[static_cast<std::size_t>(k)] > tiny * tiny)
                continue;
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

} // namespace separation::detail
