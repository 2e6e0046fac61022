#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace separation::detail::bandfeatures {

// What the drum split's two learnt models (LowBand.h, MidBand.h) read of a frame's surroundings
// alike.

inline float clamp(float x, float lo, float hi) {
    return std::min(hi, std::max(lo, x));
}

inline float median(std::vector<float> values) {
    if (values.empty())
        return 0.0f;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// How far a frame's log energy rose over the lowest of the three frames before it, 0 to 10: a hit
// comes on within a frame or two, a note more slowly.
inline float rise(const std::vector<float>& logEnergy, int t) {
    float before = logEnergy[static_cast<std::size_t>(t)];
    for (int u = 1; u <= 3 && u <= t; ++u)
        before = std::min(before, logEnergy[static_cast<std::size_t>(t - u)]);
    return clamp(logEnergy[static_cast<std::size_t>(t)] - before, 0.0f, 10.0f);
}

// The frames, before (negative) and after, at which a cell's level is compared with its own: from
// 12 ms to 46 ms before and to 150 ms after (a hit's attack and its decay), at least a frame each.
inline std::array<int, 8> contextSteps(double hopSeconds) {
    constexpr std::array<double, 8> offsets{-0.046, -0.023, -0.0116, 0.0116, 0.023, 0.046, 0.093, 0.15};
    std::array<int, offsets.size()> steps{};
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const int n = std::max(1, static_cast<int>(std::lround(std::abs(offsets[i]) / hopSeconds)));
        steps[i] = offsets[i] < 0.0 ? -n : n;
    }
    return steps;
}

} // namespace separation::detail::bandfeatures
