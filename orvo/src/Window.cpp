/*
 * Builds window tables and the overlap sum used to undo their effect. MakeInverse calls Make for
 * both windows and adds their product at each hop offset; despite its name it returns the sum
 * itself, and the caller does the division.
 */
#include "orvo/Window.h"

#include <cmath>
#include <iostream>
#include <numbers>

namespace orvo::Window {

Channel<float> Make(Type type, uint32_t size) {
    if (type != Type::Hamming) {
        std::cerr << "Unkown window type" << std::endl;
        return Channel<float>(size, 1.0f);
    }
    Channel<float> w(size);
    // A single point would make the denominator below zero divided by zero.
    if (size == 1) {
        w[0] = 1.0f;
        return w;
    }
    constexpr double a0 = 0.54;
    constexpr double a1 = 1.0 - a0;
    const double denom = static_cast<double>(size - 1);
    for (uint32_t i = 0; i < size; ++i)
        w[i] = static_cast<float>(a0 - a1 * std::cos(2.0 * std::numbers::pi * i / denom));
    return w;
}

Channel<float> MakeInverse(Type analysis, Type synthesis, uint32_t size, uint32_t hop) {
    const uint32_t n = size;
    Channel<float> r(n);
    if (hop == 0)
        return r;
    const Channel<float> a = Make(analysis, n);
    const Channel<float> s = Make(synthesis, n);
    // d is how far a shifted frame reaches in: below n it is an earlier frame, at n the frame
    // itself, above n a later one. Size 4 and hop 2 visit 2, 4 and 6.
    for (uint64_t d = hop; d + hop <= 2ull * n; d += hop) {
        if (d < n) {
            const uint64_t off = n - d;
            for (uint64_t i = 0; i < d; ++i)
                r[i] += a[off + i] * s[off + i];
        } else if (d == n) {
            for (uint32_t i = 0; i < n; ++i)
                r[i] += a[i] * s[i];
        } else {
            const uint64_t len = 2ull * n - d;
            for (uint64_t i = 0; i < len; ++i)
                r[n - len + i] += a[i] * s[i];
        }
    }
    return r;
}

} // namespace orvo::Window
