#pragma once

#include "LowBand.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace separation::detail {

// What the voice's and the mid band's networks share: one hidden layer of tanh units over the
// standardised features and a logistic output, as the trainers (separation/tools/Trainer.h) write
// them.

// The hidden layer with the features' standardisation folded in: weights[h] . x + bias[h] is the
// trained hiddenWeights[h] . ((x - mean) * scale) + hiddenBias[h].
template <int F, int H> struct FoldedLayer {
    std::array<std::array<float, F>, H> weights{};
    std::array<float, H> bias{};

    FoldedLayer(const float (&mean)[F], const float (&scale)[F], const float (&hiddenWeights)[H][F],
                const float (&hiddenBias)[H]) {
        for (int h = 0; h < H; ++h) {
            double b = hiddenBias[h];
            for (int i = 0; i < F; ++i) {
                const float w = hiddenWeights[h][i] * scale[i];
                weights[static_cast<std::size_t>(h)][static_cast<std::size_t>(i)] = w;
                b -= static_cast<double>(w) * mean[i];
            }
            bias[static_cast<std::size_t>(h)] = static_cast<float>(b);
        }
    }
};

// Eight cells side by side through every sum, as one vector (the hidden units are too few to fill
// the vectors across them, and the compiler left the plain loops scalar).
typedef float NetworkLanes __attribute__((vector_size(32)));
constexpr std::size_t networkLanes = 8;

// The network on `count` rows of F features, shares in (0, 1) written to `shares`. Inlined into
// each caller, so that a caller built for AVX2 as well runs it so.
template <int F, int H>
[[gnu::always_inline]] inline void networkOnRows(const FoldedLayer<F, H>& layer, const float (&outputWeights)[H],
                                                 float outputBias, const float* features, std::size_t count,
                                                 float* shares) {
    std::array<NetworkLanes, F> x{};
    for (std::size_t r0 = 0; r0 < count; r0 += networkLanes) {
        const std::size_t n = std::min(networkLanes, count - r0);
        for (std::size_t q = 0; q < networkLanes; ++q)
            for (std::size_t i = 0; i < static_cast<std::size_t>(F); ++i)
                x[i][q] = q < n ? features[(r0 + q) * F + i] : 0.0f;
        NetworkLanes out = NetworkLanes{} + outputBias;
        for (std::size_t h = 0; h < static_cast<std::size_t>(H); ++h) {
            NetworkLanes sum = NetworkLanes{} + layer.bias[h];
            for (std::size_t i = 0; i < static_cast<std::size_t>(F); ++i)
                sum += layer.weights[h][i] * x[i];
            rationalTanh(sum);
            out += outputWeights[h] * sum;
        }
        for (std::size_t q = 0; q < n; ++q)
            shares[r0 + q] = 1.0f / (1.0f + std::exp(-out[q]));
    }
}

} // namespace separation::detail
