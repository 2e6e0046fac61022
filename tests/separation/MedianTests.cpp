// The drum split's running median against a plain one (each window gathered and sorted), over the
// shapes that its sliding window handles apart: ties, runs of one value, windows longer than the
// data, strided input and output, and scratch space reused across lengths.

#include "Hpss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<float> plainMedian(const std::vector<float>& in, std::ptrdiff_t stride, int count, int length) {
    std::vector<float> out(static_cast<std::size_t>(count)), window(static_cast<std::size_t>(length));
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < length; ++j)
            window[j] = in[static_cast<std::size_t>(std::clamp(i - length / 2 + j, 0, count - 1) * stride)];
        std::sort(window.begin(), window.end());
        out[i] = window[length / 2];
    }
    return out;
}

TEST(Median, RunningMedianMatchesThePlainOne) {
    std::mt19937 random(11);
    const auto values = [&](int n, const char* kind) {
        std::vector<float> v(static_cast<std::size_t>(n));
        std::uniform_int_distribution<int> few(0, 2);
        std::lognormal_distribution<float> spread(0.0f, 2.0f);
        const std::string k = kind;
        for (int i = 0; i < n; ++i)
            v[i] = k == "ties"               ? static_cast<float>(few(random))
                   : k == "rising"           ? static_cast<float>(i)
                   : k == "falling"          ? static_cast<float>(n - i)
                   : k == "constant"         ? 0.5f
                   : k == "zeros and spikes" ? (i % 7 == 0 ? 1e30f : 0.0f)
                                             : spread(random);
        return v;
    };
    std::vector<float> scratch; // shared by every call, as the callers do across bins
    for (const char* kind : {"ties", "rising", "falling", "constant", "zeros and spikes", "spread"})
        for (int length : {1, 3, 9, 17, 35, 37})
            for (int count : {1, 2, 5, 40, 300})
                for (std::ptrdiff_t stride : {1, 3}) {
                    SCOPED_TRACE(testing::Message()
                                 << kind << ", length " << length << ", count " << count << ", stride " << stride);
                    const std::vector<float> in = values(count * static_cast<int>(stride), kind);
                    std::vector<float> out(static_cast<std::size_t>(count) * 2, -1.0f);
                    separation::detail::medianFilter(in.data(), stride, count, length, out.data(), 2, scratch);
                    const std::vector<float> expected = plainMedian(in, stride, count, length);
                    for (int i = 0; i < count; ++i)
                        ASSERT_EQ(out[static_cast<std::size_t>(i) * 2], expected[i]) << "at " << i;
                }
}

} // namespace
