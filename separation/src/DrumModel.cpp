#include "DrumModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace separation::detail {

namespace {

constexpr float tiny = 1e-9f;

// Band b holds bins [edges[b], edges[b + 1]).
std::vector<int> bandEdges(int bins, double sampleRate, int fftSize) {
    std::vector<int> edges{0, 1};
    const double ratio = std::exp2(1.0 / 8.0);
    const double binHz = sampleRate / fftSize;
    // Nothing of interest above 16 kHz gets bands of its own: the last band takes the rest.
    const int top = std::min(bins, static_cast<int>(16000.0 / binHz) + 1);
    while (edges.back() < top) {
        const int next = std::max(edges.back() + 1, static_cast<int>(std::lround(edges.back() * ratio)));
        edges.push_back(std::min(next, top));
    }
    edges.back() = bins;
    return edges;
}

// A small deterministic generator (the standard distributions differ between libraries).
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : state_(seed) {}
    float next() {
        state_ = state_ * 1664525u + 1013904223u;
        return 0.5f + static_cast<float>(state_ >> 8) / static_cast<float>(1u << 24);
    }

private:
    std::uint32_t state_;
};

// Bands or templates side by side, summed in registers (vectors of four, which every x86-64
// processor holds in a register): each sum still takes its terms in the same order as a plain
// loop, so the results are the same to the bit.
typedef float Lanes __attribute__((vector_size(16)));
constexpr int lanes = 4;

// One frame's row of Q = V / (H W^T): model[b] = sum over j of h[j] wt[j][b], then v / model.
void ratioRow(const float* h, const float* wt, int K, int B, const float* v, float* q) {
    int b = 0;
    // Two vectors at a time, so that one's additions need not wait for the other's.
    for (; b + 2 * lanes <= B; b += 2 * lanes) {
        Lanes low{}, high{};
        for (int j = 0; j < K; ++j) {
            Lanes x, y;
            const float* w = wt + static_cast<std::size_t>(j) * B + b;
            std::memcpy(&x, w, sizeof x);
            std::memcpy(&y, w + lanes, sizeof y);
            low += h[j] * x;
            high += h[j] * y;
        }
        Lanes x, y;
        std::memcpy(&x, v + b, sizeof x);
        std::memcpy(&y, v + b + lanes, sizeof y);
        x /= low + tiny;
        y /= high + tiny;
        std::memcpy(q + b, &x, sizeof x);
        std::memcpy(q + b + lanes, &y, sizeof y);
    }
    for (; b < B; ++b) {
        float model = 0.0f;
        for (int j = 0; j < K; ++j)
            model += h[j] * wt[static_cast<std::size_t>(j) * B + b];
        q[b] = v[b] / (model + tiny);
    }
}

// One frame's (Q W)[j] = sum over b of q[b] w[b][j], over W with its rows padded to Vectors whole
// vectors (the padding zero).
template <int Vectors> void activationSums(const float* q, const float* w, int B, float* out) {
    Lanes sums[Vectors] = {};
    for (int b = 0; b < B; ++b) {
        const float* wb = w + static_cast<std::size_t>(b) * Vectors * lanes;
        for (int c = 0; c < Vectors; ++c) {
            Lanes x;
            std::memcpy(&x, wb + c * lanes, sizeof x);
            sums[c] += q[b] * x;
        }
    }
    std::memcpy(out, sums, sizeof sums);
}

// Up to eight vectors in registers; more templates than that (none of the settings in use) take the
// plain loop, which adds the same terms in the same order.
void activationSums(const float* q, const float* w, int padded, int B, float* out) {
    switch (padded / lanes) {
    case 1:
        return activationSums<1>(q, w, B, out);
    case 2:
        return activationSums<2>(q, w, B, out);
    case 3:
        return activationSums<3>(q, w, B, out);
    case 4:
        return activationSums<4>(q, w, B, out);
    case 5:
        return activationSums<5>(q, w, B, out);
    case 6:
        return activationSums<6>(q, w, B, out);
    case 7:
        return activationSums<7>(q, w, B, out);
    case 8:
        return activationSums<8>(q, w, B, out);
    default:
        std::fill(out, out + padded, 0.0f);
        for (int b = 0; b < B; ++b)
            for (int j = 0; j < padded; ++j)
                out[j] += q[b] * w[static_cast<std::size_t>(b) * padded + j];
    }
}

// V (frames x bands) ~ H (frames x k) W^T, W (bands x k): multiplicative updates of the
// Kullback-Leibler divergence, of activations and templates.
struct Factorisation {
    int frames = 0, bands = 0, k = 0;
    std::vector<float> w, h;
};

void factorise(const std::vector<float>& v, Factorisation& f, int iterations, const std::function<void(double)>& tick) {
    const int T = f.frames, B = f.bands, K = f.k;
    std::vector<float> q(static_cast<std::size_t>(T) * B), num(static_cast<std::size_t>(B) * K), colSum(K), rowSum(K);
    // Long songs make long passes: report every few hundred frames, not only per iteration.
    auto report = [&](int it, int pass, int t) {
        if (t % 512 == 0)
            tick((it + (pass + static_cast<double>(t) / T) / 4.0) / iterations);
    };
    // Q = V / (H W^T): the data over the current model, cell by cell. The model's sums run for all
    // bands of a frame side by side, over W transposed (each still adds its terms in the same
    // order, so the result is the same to the bit, without waiting on one sum at a time).
    std::vector<float> wt(static_cast<std::size_t>(K) * B);
    auto computeRatio = [&](int it, int pass) {
        for (int b = 0; b < B; ++b)
            for (int j = 0; j < K; ++j)
                wt[static_cast<std::size_t>(j) * B + b] = f.w[static_cast<std::size_t>(b) * K + j];
        for (int t = 0; t < T; ++t) {
            report(it, pass, t);
            const std::size_t row = static_cast<std::size_t>(t) * B;
            ratioRow(&f.h[static_cast<std::size_t>(t) * K], wt.data(), K, B, &v[row], &q[row]);
        }
    };
    const int padded = (K + lanes - 1) / lanes * lanes;
    std::vector<float> wPadded(static_cast<std::size_t>(B) * padded, 0.0f), sumsH(static_cast<std::size_t>(padded));
    for (int it = 0; it < iterations; ++it) {
        // Q = V / (H W^T)
        computeRatio(it, 0);
        // H <- H * (Q W) / (1 W)
        std::fill(colSum.begin(), colSum.end(), 0.0f);
        for (int b = 0; b < B; ++b)
            for (int j = 0; j < K; ++j)
                colSum[j] += f.w[static_cast<std::size_t>(b) * K + j];
        for (int b = 0; b < B; ++b)
            std::copy_n(&f.w[static_cast<std::size_t>(b) * K], K, &wPadded[static_cast<std::size_t>(b) * padded]);
        for (int t = 0; t < T; ++t) {
            report(it, 1, t);
            activationSums(&q[static_cast<std::size_t>(t) * B], wPadded.data(), padded, B, sumsH.data());
            float* ht = &f.h[static_cast<std::size_t>(t) * K];
            for (int j = 0; j < K; ++j)
                ht[j] *= sumsH[j] / (colSum[j] + tiny);
        }
        // Q again with the new activations, then W <- W * (Q^T H) / (1 H)
        computeRatio(it, 2);
        std::fill(num.begin(), num.end(), 0.0f);
        std::fill(rowSum.begin(), rowSum.end(), 0.0f);
        for (int t = 0; t < T; ++t) {
            report(it, 3, t);
            const float* ht = &f.h[static_cast<std::size_t>(t) * K];
            const float* qt = &q[static_cast<std::size_t>(t) * B];
            for (int j = 0; j < K; ++j)
                rowSum[j] += ht[j];
            // Q^T H kept template by template (K x B), so that a frame's terms go in along the
            // bands side by side rather than along the few templates.
            for (int j = 0; j < K; ++j) {
                float* nj = &num[static_cast<std::size_t>(j) * B];
                const float hj = ht[j];
                for (int b = 0; b < B; ++b)
                    nj[b] += qt[b] * hj;
            }
        }
        for (int b = 0; b < B; ++b)
            for (int j = 0; j < K; ++j)
                f.w[static_cast<std::size_t>(b) * K + j] *=
                    num[static_cast<std::size_t>(j) * B + b] / (rowSum[j] + tiny);
        // Unit templates, the scale moved into the activations, so that no column drifts away.
        for (int j = 0; j < K; ++j) {
            float s = 0.0f;
            for (int b = 0; b < B; ++b)
                s += f.w[static_cast<std::size_t>(b) * K + j];
            if (s <= tiny)
                continue;
            for (int b = 0; b < B; ++b)
                f.w[static_cast<std::size_t>(b) * K + j] /= s;
            for (int t = 0; t < T; ++t)
                f.h[static_cast<std::size_t>(t) * K + j] *= s;
        }
        tick(static_cast<double>(it + 1) / iterations);
    }
}

std::vector<float> toBands(const std::vector<float>& magnitude, int frames, int bins, const std::vector<int>& edges) {
    const int B = static_cast<int>(edges.size()) - 1;
    std::vector<float> out(static_cast<std::size_t>(frames) * B);
    for (int t = 0; t < frames; ++t) {
        const float* row = magnitude.data() + static_cast<std::size_t>(t) * bins;
        for (int b = 0; b < B; ++b) {
            float s = 0.0f;
            for (int k = edges[b]; k < edges[b + 1]; ++k)
                s += row[k] * row[k];
            out[static_cast<std::size_t>(t) * B + b] = std::sqrt(s);
        }
    }
    return out;
}

Factorisation start(const std::vector<float>& v, int frames, int bands, int k, std::uint32_t seed) {
    Factorisation f;
    f.frames = frames;
    f.bands = bands;
    f.k = k;
    Lcg random(seed);
    f.w.resize(static_cast<std::size_t>(bands) * k);
    for (float& x : f.w)
        x = random.next() / static_cast<float>(bands);
    // Activations start at each frame's level, so the first updates do not have to find it.
    f.h.resize(static_cast<std::size_t>(frames) * k);
    for (int t = 0; t < frames; ++t) {
        float level = 0.0f;
        for (int b = 0; b < bands; ++b)
            level += v[static_cast<std::size_t>(t) * bands + b];
        for (int j = 0; j < k; ++j)
            f.h[static_cast<std::size_t>(t) * k + j] = random.next() * level / static_cast<float>(k) + tiny;
    }
    return f;
}

} // namespace

void drumTemplateShare(const std::vector<float>& magnitude, const std::vector<float>& drums,
                       const std::vector<float>& harmonic, int frames, int bins, double sampleRate, int fftSize,
                       const DrumTemplateSettings& settings, std::vector<float>& share,
                       const std::function<void(double)>& tick) {
    const std::vector<int> edges = bandEdges(bins, sampleRate, fftSize);
    const int B = static_cast<int>(edges.size()) - 1;
    const int Kd = settings.drumComponents, Kh = settings.harmonicComponents, K = Kd + Kh;
    const double learnCost = static_cast<double>(settings.learnIterations) * K;
    const double mixCost = static_cast<double>(settings.mixIterations) * K;
    const double total = learnCost + mixCost;

    const std::vector<float> vd = toBands(drums, frames, bins, edges);
    Factorisation fd = start(vd, frames, B, Kd, 1u);
    factorise(vd, fd, settings.learnIterations, [&](double x) { tick(x * settings.learnIterations * Kd / total); });
    const std::vector<float> vh = toBands(harmonic, frames, bins, edges);
    Factorisation fh = start(vh, frames, B, Kh, 2u);
    factorise(vh, fh, settings.learnIterations,
              [&](double x) { tick((settings.learnIterations * Kd + x * settings.learnIterations * Kh) / total); });

    Factorisation f;
    f.frames = frames;
    f.bands = B;
    f.k = K;
    f.w.resize(static_cast<std::size_t>(B) * K);
    f.h.resize(static_cast<std::size_t>(frames) * K);
    for (int b = 0; b < B; ++b)
        for (int j = 0; j < K; ++j)
            f.w[static_cast<std::size_t>(b) * K + j] =
                j < Kd ? fd.w[static_cast<std::size_t>(b) * Kd + j] : fh.w[static_cast<std::size_t>(b) * Kh + j - Kd];
    for (int t = 0; t < frames; ++t)
        for (int j = 0; j < K; ++j)
            f.h[static_cast<std::size_t>(t) * K + j] = (j < Kd ? fd.h[static_cast<std::size_t>(t) * Kd + j]
                                                               : fh.h[static_cast<std::size_t>(t) * Kh + j - Kd]) +
                                                       tiny;
    const std::vector<float> v = toBands(magnitude, frames, bins, edges);
    factorise(v, f, settings.mixIterations, [&](double x) { tick((learnCost + x * mixCost) / total); });

    share.resize(static_cast<std::size_t>(frames) * bins);
    for (int t = 0; t < frames; ++t) {
        const float* ht = &f.h[static_cast<std::size_t>(t) * K];
        float* row = share.data() + static_cast<std::size_t>(t) * bins;
        for (int b = 0; b < B; ++b) {
            const float* wb = &f.w[static_cast<std::size_t>(b) * K];
            float d = 0.0f, all = 0.0f;
            for (int j = 0; j < K; ++j) {
                const float x = ht[j] * wb[j];
                all += x;
                if (j < Kd)
                    d += x;
            }
            const float s = all > tiny ? d / all : 0.0f;
            for (int k = edges[b]; k < edges[b + 1]; ++k)
                row[k] = s;
        }
    }
}

} // namespace separation::detail
