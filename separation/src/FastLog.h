#pragma once

#include <cstdint>
#include <cstring>

namespace separation::detail {

// The natural log of x, for x in the normal range of floats, within a few units in the last place:
// the exponent taken apart and a polynomial on the mantissa in [sqrt(1/2), sqrt(2)), written so that
// a loop over it runs side by side (the library's log is called one value at a time).
[[gnu::always_inline]] inline float logOfNormal(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // x = 2^exponent m with m in [sqrt(1/2), sqrt(2)) from one subtraction of sqrt(1/2)'s bits: it
    // borrows from the exponent exactly when x's mantissa lies below sqrt(2)'s, and adding the bits
    // back to what is left below the exponent rebuilds m.
    const std::uint32_t shifted = bits - 0x3f3504f3u;
    const auto exponent = static_cast<float>(static_cast<std::int32_t>(shifted) >> 23);
    const std::uint32_t mantissaBits = (shifted & 0x007fffffu) + 0x3f3504f3u;
    float m;
    std::memcpy(&m, &mantissaBits, sizeof m);
    const float y = m - 1.0f;
    const float z = y * y;
    float p = 7.0376836292e-2f;
    p = p * y - 1.1514610310e-1f;
    p = p * y + 1.1676998740e-1f;
    p = p * y - 1.2420140846e-1f;
    p = p * y + 1.4249322787e-1f;
    p = p * y - 1.6668057665e-1f;
    p = p * y + 2.0000714765e-1f;
    p = p * y - 2.4999993993e-1f;
    p = p * y + 3.3333331174e-1f;
    // ln 2 in two parts, the first exact in a float times any exponent.
    return (y + (y * z * p - 2.12194440e-4f * exponent - 0.5f * z)) + exponent * 0.693359375f;
}

} // namespace separation::detail
