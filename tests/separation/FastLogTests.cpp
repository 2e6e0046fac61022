// The vectorisable log against the library's, over the normal floats: both sides of the mantissa's
// fold at sqrt(1/2), powers of two, values next to 1 (where the result is small and its relative
// error shows) and the ends of the range.

#include "FastLog.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

namespace {

TEST(FastLog, MatchesTheLibrarysLogOverTheNormalFloats) {
    std::vector<float> xs{FLT_MIN,
                          1e-30f,
                          0.5f,
                          0.70710677f,
                          0.70710683f,
                          1.0f,
                          std::nextafter(1.0f, 2.0f),
                          std::nextafter(1.0f, 0.0f),
                          1.0001f,
                          0.9999f,
                          1.4142135f,
                          1.4142137f,
                          2.0f,
                          1e30f,
                          FLT_MAX};
    std::mt19937 random(3);
    std::uniform_real_distribution<float> exponent(-125.0f, 127.0f);
    for (int i = 0; i < 100000; ++i)
        xs.push_back(std::exp2(exponent(random)));
    for (const float x : xs) {
        const double exact = std::log(static_cast<double>(x));
        const float got = separation::detail::logOfNormal(x);
        // A few units in the last place of the result, or of 1e-7 where the result is near zero.
        EXPECT_NEAR(got, exact, 4e-7 * std::max(1.0, std::abs(exact))) << "x = " << x;
    }
}

} // namespace
