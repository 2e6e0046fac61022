/*
 * Checks the arithmetic that links a point in the balance triangle to three display values and to
 * the mixing weights, without putting a component on screen. A size gives a Geometry, a mouse
 * position in it gives display values, weightsFor() turns those into weights, and pointFor() leads
 * from values back to a point. Triples are ordered vocals, drums, music, which are the apex,
 * bottom right and bottom left corners. The last test holds the preset table to the same
 * arithmetic.
 */
#include "ui/widgets/BalanceTriangle.h"

#include <project/BalancePresets.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace bt = balancetriangle;
using P = juce::Point<float>;

// Compares unequal to everything, itself included, so a limit built from comparisons can let it
// through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The triangle is equilateral and stands 20 pixels in from the left and right edges. At 151 by 131
// the side is 111 and the height about 96.1, so top and bottom fall at 17.4 and 113.6 and become
// 17 and 113. At 300 by 100 the top is -62.6 and becomes -62: truncation goes towards zero, not
// down.
TEST(BalanceTriangleGeometry, CornersOnWholePixelsCentredInTheHeight) {
    const struct {
        int width, height;
        P apex, bottomRight, bottomLeft;
    } cases[] = {
        // The panel's own size.
        {150, 130, {75, 17}, {130, 112}, {20, 112}},
        // Odd sizes: every coordinate is truncated, never rounded.
        {151, 131, {75, 17}, {131, 113}, {20, 113}},
        {300, 260, {150, 17}, {280, 242}, {20, 242}},
        // Wide and flat: the triangle overflows the height, centred on it.
        {300, 100, {150, -62}, {280, 162}, {20, 162}},
    };
    for (const auto& c : cases) {
        const auto g = bt::Geometry::forSize(c.width, c.height);
        EXPECT_EQ(g.apex, c.apex) << c.width << "x" << c.height;
        EXPECT_EQ(g.bottomRight, c.bottomRight) << c.width << "x" << c.height;
        EXPECT_EQ(g.bottomLeft, c.bottomLeft) << c.width << "x" << c.height;
        EXPECT_FALSE(g.isDegenerate());
    }
}

// The two 20-pixel margins use up a width of 40 and leave a base of zero length, on which shares
// have no meaning, so displayValuesAt() returns an empty optional.
TEST(BalanceTriangleGeometry, TooNarrowForItsMarginsReadsNoPosition) {
    for (const auto& size : {P{40, 130}, P{30, 50}, P{0, 0}, P{-10, 20}}) {
        const auto g = bt::Geometry::forSize(static_cast<int>(size.x), static_cast<int>(size.y));
        EXPECT_TRUE(g.isDegenerate()) << size.toString();
        EXPECT_FALSE(g.displayValuesAt({20, 20}).has_value()) << size.toString();
    }
}

// The point is the mean of the corners weighted by the values. For {1, 7, 1} x is (75 + 7 * 130 +
// 20) / 9 = 111.7 and y is (17 + 7 * 112 + 112) / 9 = 101.4.
TEST(BalanceTriangleGeometry, PointSitsWhereTheDisplayValuesWeighTheCorners) {
    const auto g = bt::Geometry::forSize(150, 130);
    const struct {
        bt::Values values;
        P expected;
    } cases[] = {
        {{1, 1, 1}, g.centroid()},
        {{1, 7, 1}, (g.apex + g.bottomRight * 7.0f + g.bottomLeft) / 9.0f},
        {{7, 1, 1}, (g.apex * 7.0f + g.bottomRight + g.bottomLeft) / 9.0f},
        {{1000, 0.01f, 0.01f}, (g.apex * 1000.0f + g.bottomRight * 0.01f + g.bottomLeft * 0.01f) / 1000.02f},
        // No position at all: the centre, never a point at infinity.
        {{0, 0, 0}, g.centroid()},
        {{kNaN, 1, 1}, g.centroid()},
    };
    for (const auto& c : cases) {
        const P p = g.pointFor(c.values);
        EXPECT_NEAR(p.x, c.expected.x, 1e-3f) << c.values[0] << "," << c.values[1] << "," << c.values[2];
        EXPECT_NEAR(p.y, c.expected.y, 1e-3f) << c.values[0] << "," << c.values[1] << "," << c.values[2];
    }
}

// A position outside counts as the nearest point of the triangle. Its corner shares are divided by
// the drums or the music share, whichever is larger, and limited to 0.01 to 1000. At (50, 100) the
// shares are about 0.126, 0.210 and 0.664, and dividing by 0.664 gives 0.190, 0.316 and 1.
TEST(BalanceTriangleGeometry, MousePositionGivesDisplayValuesAndWeights) {
    // The default triangle: apex (75, 17), bottom right (130, 112), bottom left (20, 112). Values
    // and weights are vocals, drums, music.
    const auto g = bt::Geometry::forSize(150, 130);
    const struct {
        const char* what;
        P mouse;
        bt::Values values, weights;
    } cases[] = {
        {"centre", g.centroid(), {1, 1, 1}, {1, 1, 1}},
        {"apex", {75, 17}, {1000, 0.01f, 0.01f}, {0.1f, 10, 10}},
        {"drums corner", {130, 112}, {0.01f, 1, 0.01f}, {10, 1, 10}},
        {"music corner", {20, 112}, {0.01f, 0.01f, 1}, {10, 10, 1}},
        {"inside, left of the apex", {50, 100}, {0.190202f, 0.315562f, 1}, {5.257576f, 3.168950f, 1}},
        {"inside, right of the apex", {100, 90}, {0.378717f, 1, 0.256651f}, {2.640496f, 1, 3.896341f}},
        {"outside the left side", {20, 20}, {2.640483f, 0.01f, 1}, {0.378719f, 10, 1}},
        {"outside the right side", {130, 20}, {2.640483f, 1, 0.01f}, {0.378719f, 1, 10}},
        {"just outside the right side", {100, 60}, {1.206960f, 1, 0.01f}, {0.828528f, 1, 10}},
        {"outside the left side, low", {10, 60}, {0.573107f, 0.01f, 1}, {1.744875f, 10, 1}},
        {"below the base's middle", {75, 200}, {0.01f, 1, 1}, {10, 1, 1}},
        {"below and left of the base", {-50, 200}, {0.01f, 0.01f, 1}, {10, 10, 1}},
        {"on the base's line, left of it", {0, 112}, {0.01f, 0.01f, 1}, {10, 10, 1}},
        {"on the base's line, right of it", {140, 112}, {0.01f, 1, 0.01f}, {10, 1, 10}},
        {"above the apex", {75, -40}, {1000, 0.01f, 0.01f}, {0.1f, 10, 10}},
        {"far above, to the right", {400, -400}, {1000, 0.01f, 0.01f}, {0.1f, 10, 10}},
        {"not a number", {kNaN, kNaN}, {0.01f, 0.01f, 0.01f}, {10, 10, 10}},
        {"x not a number", {kNaN, 80}, {0.01f, 0.01f, 0.01f}, {10, 10, 10}},
    };
    for (const auto& c : cases) {
        const auto values = g.displayValuesAt(c.mouse);
        ASSERT_TRUE(values.has_value()) << c.what;
        const auto weights = bt::weightsFor(*values);
        for (size_t i = 0; i < 3; ++i) {
            // The tolerance grows with the expected value above 1 and stays absolute below it: 0.1
            // for 1000, 0.0001 for 0.01.
            EXPECT_NEAR((*values)[i], c.values[i], 1e-4f * std::max(1.0f, c.values[i])) << c.what << " value " << i;
            EXPECT_NEAR(weights[i], c.weights[i], 1e-4f * std::max(1.0f, c.weights[i])) << c.what << " weight " << i;
        }
        // Wherever the mouse was, the point drawn for those values is inside the triangle.
        const P point = g.pointFor(*values);
        EXPECT_EQ(g.constrain(point).getDistanceFrom(point) < 0.01f, true) << c.what << " " << point.toString();
    }
}

// The value is held to 0.1 to 10 before it is inverted, so weights stay within 0.1 to 10 although
// display values run from 0.01 to 1000. Negative and not-a-number values count as the lower end.
TEST(BalanceTriangleGeometry, WeightsAreTheInverseOfTheHeldUserValue) {
    const struct {
        float value, weight;
    } cases[] = {{1, 1},
                 {7, 1.0f / 7},
                 {3, 1.0f / 3},
                 {0.5f, 2},
                 {0.1f, 10},
                 {0.01f, 10},
                 {10, 0.1f},
                 {1000, 0.1f},
                 {kNaN, 10},
                 {-5, 10},
                 {std::numeric_limits<float>::infinity(), 0.1f}};
    for (const auto& c : cases) {
        // The same value for three tracks: 7, 7, 7 gives 1/7 three times, not 1, so weights are
        // not scaled against each other.
        const auto weights = bt::weightsFor({c.value, c.value, c.value});
        for (float w : weights)
            EXPECT_NEAR(w, c.weight, 1e-6f) << c.value;
    }
}

TEST(BalanceTriangleGeometry, RegionOpacityIsTheShareHeldToOneAndNothingWhenUnusable) {
    const struct {
        float average;
        bool enabled;
        float opacity;
    } cases[] = {{0.25f, true, 0.25f},
                 {0, true, 0},
                 {1, true, 1},
                 {1.5f, true, 1},
                 {-0.5f, true, 0},
                 {kNaN, true, 0},
                 {std::numeric_limits<float>::infinity(), true, 1},
                 {0.25f, false, 0},
                 {kNaN, false, 0}};
    // Compared exactly: shares in range pass through unchanged, and a not-a-number result would
    // fail since it equals nothing.
    for (const auto& c : cases)
        EXPECT_EQ(bt::regionOpacity(c.average, c.enabled), c.opacity) << c.average << " " << c.enabled;
}

TEST(BalancePresetTable, DisplayValuesWeightsMutesAndLabels) {
    // Vocals, drums, music.
    const struct {
        int id;
        const char* text;
        bt::Values values, weights;
        std::array<bool, 3> muted;
        const char* label;
    } expected[] = {
        {1, "Default", {1, 1, 1}, {1, 1, 1}, {false, false, false}, "default"},
        {2, "Drum Track", {1, 7, 1}, {1, 1.0f / 7, 1}, {true, false, true}, "drum_track"},
        {3, "Backing Track", {1, 3, 3}, {1, 1.0f / 3, 1.0f / 3}, {true, false, false}, "backing_track"},
        {4, "A Cappella Track", {7, 1, 1}, {1.0f / 7, 1, 1}, {false, true, true}, "a_cappella_track"},
    };
    ASSERT_EQ(balancePresets.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& preset = balancePresets[i];
        const auto& e = expected[i];
        EXPECT_EQ(preset.id, e.id);
        EXPECT_STREQ(preset.text, e.text);
        EXPECT_EQ(preset.muted, e.muted) << e.text;
        EXPECT_EQ(balancePresetEventLabel(e.id), e.label);
        for (size_t t = 0; t < 3; ++t) {
            EXPECT_FLOAT_EQ(preset.displayValues[t], e.values[t]) << e.text;
            EXPECT_FLOAT_EQ(preset.weights[t], e.weights[t]) << e.text;
        }
        // A preset's weights are what its point would give if it were dragged there.
        const auto fromValues = bt::weightsFor(preset.displayValues);
        const auto g = bt::Geometry::forSize(150, 130);
        // A drag loses the common scale, so only ratios to the drums can be compared. {1, 7, 1}
        // comes back as about {0.143, 1, 0.143}, and dividing either by its drums entry gives
        // 0.143, 1, 0.143.
        const auto dragged = g.displayValuesAt(g.pointFor(preset.displayValues));
        ASSERT_TRUE(dragged.has_value());
        for (size_t t = 0; t < 3; ++t) {
            EXPECT_NEAR(fromValues[t] / fromValues[1], preset.weights[t] / preset.weights[1], 1e-5f) << e.text;
            EXPECT_NEAR((*dragged)[t] / (*dragged)[1], e.values[t] / e.values[1], 1e-3f) << e.text;
        }
    }
    EXPECT_EQ(balancePresetEventLabel(0), "unknown");
    EXPECT_EQ(balancePresetEventLabel(5), "unknown");
    EXPECT_STREQ(balancePresetPrompt, "Select a Separation Balance preset");
}

} // namespace
