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

// The reference the fast medians are held to. Indices past either end are clamped to the series'
// own first or last sample before the stride is applied, so the end values repeat and the spacing
// never matters. For 5, 1, 4 and length 3, the window at i = 0 reads samples 0, 0, 1, sorts to 1,
// 5, 5 and gives 5. `count` must be at least 1.
std::vector<float> plainMedian(const std::vector<float>& in, std::ptrdiff_t stride, int count, int length) {
    std::vector<float> out(static_cast<std::size_t>(count)), window(static_cast<std::size_t>(length));
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < length; ++j)
            window[j] = in[static_cast<std::size_t>(std::clamp(i - length / 2 + j, 0, count - 1) * stride)];
        std::sort(window.begin(), window.end());
        // For an odd length this is the true middle; an even one would give the upper of the two
        // middle values. The tests pass odd lengths only.
        out[i] = window[length / 2];
    }
    return out;
}

// Crosses six kinds of data with six lengths, five counts and two strides, 360 cases in all.
// Counts of 1, 2 and 5 under a window of 37 make the window mostly repeated end values.
TEST(Median, RunningMedianMatchesThePlainOne) {
    std::mt19937 random(11);
    // Draws from the one seeded generator, so the random kinds differ from case to case yet repeat
    // from run to run.
    const auto values = [&](int n, const char* kind) {
        std::vector<float> v(static_cast<std::size_t>(n));
        std::uniform_int_distribution<int> few(0, 2);
        std::lognormal_distribution<float> spread(0.0f, 2.0f);
        // A std::string, so that the comparisons below compare text and not pointers.
        const std::string k = kind;
        // A rising or falling series is its own median, ends included. The spikes stay seven
        // samples apart at stride 3 too, as 3 and 7 share no factor. With length 9 the first
        // window holds the spike at 0 five times and gives 1e30; the next holds it four times and
        // gives 0.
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
                    // Results go to every second slot. No kind yields a negative value, so a
                    // result left unwritten stays -1 and fails the comparison.
                    std::vector<float> out(static_cast<std::size_t>(count) * 2, -1.0f);
                    separation::detail::medianFilter(in.data(), stride, count, length, out.data(), 2, scratch);
                    // A median of odd length is one of the input values, so the two must be equal
                    // exactly, without a tolerance.
                    const std::vector<float> expected = plainMedian(in, stride, count, length);
                    for (int i = 0; i < count; ++i)
                        ASSERT_EQ(out[static_cast<std::size_t>(i) * 2], expected[i]) << "at " << i;
                }
}

// Sixteen different series side by side, each its own running median: no lane may read another's
// values, including through the padding of the sorted windows, and strides wider than the lanes
// must be honoured both ways.
TEST(Median, SeriesSideBySideEachGetTheirOwnMedian) {
    using separation::detail::medianLanes;
    std::mt19937 random(5);
    std::lognormal_distribution<float> spread(0.0f, 2.0f);
    std::uniform_int_distribution<int> few(0, 3);
    std::vector<float> scratch;
    for (int length : {1, 3, 17, 37})
        for (int count : {1, 4, 60})
            for (std::ptrdiff_t stride : {std::ptrdiff_t{medianLanes}, std::ptrdiff_t{medianLanes + 5}}) {
                SCOPED_TRACE(testing::Message() << "length " << length << ", count " << count << ", stride " << stride);
                // The columns between the lanes hold -7, below any lane's value, so reading them
                // would pull a median down.
                std::vector<float> in(static_cast<std::size_t>(count * stride), -7.0f);
                // Sample i of lane l lies at i * stride + l. Odd lanes hold small multiples of
                // their own number, full of ties: lane 3 has only 0, 3, 6 and 9, so most values
                // taken from a neighbour show.
                for (int i = 0; i < count; ++i)
                    for (int l = 0; l < medianLanes; ++l)
                        in[static_cast<std::size_t>(i * stride + l)] =
                            l % 2 == 0 ? spread(random) : static_cast<float>(few(random)) * static_cast<float>(l);
                std::vector<float> out(in.size(), -1.0f);
                separation::detail::medianFilterLanes(in.data(), stride, count, length, out.data(), stride, scratch);
                for (int l = 0; l < medianLanes; ++l) {
                    // Gathered without gaps, so the expected values do not depend on the stride
                    // under test.
                    std::vector<float> series(static_cast<std::size_t>(count));
                    for (int i = 0; i < count; ++i)
                        series[i] = in[static_cast<std::size_t>(i * stride + l)];
                    const std::vector<float> expected = plainMedian(series, 1, count, length);
                    for (int i = 0; i < count; ++i)
                        ASSERT_EQ(out[static_cast<std::size_t>(i * stride + l)], expected[i])
                            << "lane " << l << " at " << i;
                }
                // Runs only for the wider stride, where five columns per row must keep their -1.
                for (int i = 0; i < count; ++i)
                    for (auto l = std::ptrdiff_t{medianLanes}; l < stride; ++l)
                        ASSERT_EQ(out[static_cast<std::size_t>(i * stride + l)], -1.0f) << "wrote past the lanes";
            }
}

// The spectrogram-wide medians take their bins or frames sixteen at a time; ranges that start
// anywhere and leave a short group at the end must come out as the plain median of each column or
// row, and leave what lies outside the range alone.
TEST(Median, AlongTimeAndFrequencyOverRangesWithShortGroups) {
    // Neither size is a multiple of sixteen: 29 is 16 + 13 and 45 is 16 + 16 + 13. Cells lie row
    // by row, one row of bins per frame.
    constexpr int frames = 29, bins = 45;
    std::mt19937 random(3);
    std::lognormal_distribution<float> spread(0.0f, 1.5f);
    std::vector<float> magnitude(static_cast<std::size_t>(frames) * bins);
    for (float& v : magnitude)
        v = spread(random);
    const auto cell = [&](const std::vector<float>& m, int t, int k) {
        return m[static_cast<std::size_t>(t) * bins + k];
    };
    // Half open: `last` is the first index left out.
    struct Range {
        int first, last;
    };
    // The widths are 16, 18, 42, 17 and 1, which gives one full group, full groups with 2, 10 or 1
    // left over, and a lone bin.
    for (const int length : {3, 9})
        for (const Range range : {Range{0, 16}, Range{2, 20}, Range{3, 45}, Range{16, 33}, Range{40, 41}}) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", bins " << range.first << " to " << range.last);
            std::vector<float> out(magnitude.size(), -1.0f);
            separation::detail::medianAlongTime(magnitude, frames, bins, length, out, range.first, range.last);
            for (int k = 0; k < bins; ++k) {
                std::vector<float> column(frames);
                for (int t = 0; t < frames; ++t)
                    column[t] = cell(magnitude, t, k);
                // The range picks the bins, not the frames: each column's median runs over all 29
                // frames.
                const std::vector<float> expected = plainMedian(column, 1, frames, length);
                const bool inside = k >= range.first && k < range.last;
                for (int t = 0; t < frames; ++t)
                    ASSERT_EQ(cell(out, t, k), inside ? expected[t] : -1.0f) << "bin " << k << ", frame " << t;
            }
        }
    // Here the range picks frames, and each window slides over all 45 bins of its row. The widths
    // 29, 16 and 1 give a short group after a full one, a full group alone, and a single frame.
    for (const int length : {3, 17})
        for (const Range range : {Range{0, 29}, Range{5, 21}, Range{28, 29}}) {
            SCOPED_TRACE(testing::Message()
                         << "length " << length << ", frames " << range.first << " to " << range.last);
            std::vector<float> out(magnitude.size(), -1.0f);
            separation::detail::medianAlongFrequency(magnitude, bins, length, out, range.first, range.last);
            for (int t = 0; t < frames; ++t) {
                const std::vector<float> row(magnitude.begin() + static_cast<std::ptrdiff_t>(t) * bins,
                                             magnitude.begin() + static_cast<std::ptrdiff_t>(t + 1) * bins);
                const std::vector<float> expected = plainMedian(row, 1, bins, length);
                // Magnitudes are positive, so a row outside the range that was written to could
                // not still read -1.
                const bool inside = t >= range.first && t < range.last;
                for (int k = 0; k < bins; ++k)
                    ASSERT_EQ(cell(out, t, k), inside ? expected[k] : -1.0f) << "frame " << t << ", bin " << k;
            }
        }
}

} // namespace
