// The meter's rules without a project: bar lengths, scale positions, clip latching, and what the
// drawing lights for them.
#include "UiTestSupport.h"

#include "ui/look/Artwork.h"
#include "ui/widgets/MeterScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

class MeterScale : public ::testing::Test {
protected:
    void SetUp() override { uitest::installLook(); }
};

TEST_F(MeterScale, BarLengthForLevelsIncludingNoNumberAndInfinity) {
    struct Row {
        float level;
        int at150, at160, at132;
    };
    const Row rows[] = {
        {0.0f, 0, 0, 0},
        {1.0e-6f, 0, 0, 0},        // -120 dB: below the scale
        {0.001f, 23, 25, 20},      // -60 dB: under the "-60" label
        {0.5f, 128, 136, 112},     // -6.02 dB: W - int(0.1483 W + 0.5)
        {0.99885f, 150, 160, 132}, // the pan law's centre: full, within rounding
        {1.0f, 150, 160, 132},
        {2.0f, 150, 160, 132},   // above full scale: cut at the edge
        {1.0e5f, 150, 160, 132}, // 100 dB: beyond where the curve turns back, still full
        {nan, 0, 0, 0},          // no number: silence
        {inf, 150, 160, 132},    // infinity: clip
        {-inf, 150, 160, 132},
        {-0.5f, 0, 0, 0}, // not a peak at all
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "level " << row.level);
        EXPECT_EQ(meter::litLength(row.level, 150), row.at150);
        EXPECT_EQ(meter::litLength(row.level, 160), row.at160);
        EXPECT_EQ(meter::litLength(row.level, 132), row.at132);
        for (int width : {0, -5})
            EXPECT_EQ(meter::litLength(row.level, width), 0) << width;
    }
}

TEST_F(MeterScale, ScaleLabelsStandWhereABarOfTheirLevelEnds) {
    struct Row {
        float dB;
        int at150, at132;
    };
    const Row rows[] = {{-60.0f, 23, 20}, {-30.0f, 65, 57}, {-15.0f, 100, 88}, {-6.0f, 128, 112}};
    ASSERT_EQ(std::size(rows), meter::scaleMarks.size());
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& mark = meter::scaleMarks[i];
        SCOPED_TRACE(mark.text);
        EXPECT_EQ(meter::scalePosition(mark.fromTop, 150), rows[i].at150);
        EXPECT_EQ(meter::scalePosition(mark.fromTop, 132), rows[i].at132);
        // At every width the label and the end of the bar agree to a pixel.
        const float level = std::pow(10.0f, rows[i].dB / 20.0f);
        for (int width = 1; width <= 400; ++width)
            ASSERT_NEAR(meter::scalePosition(mark.fromTop, width), meter::litLength(level, width), 1) << width;
    }
}

TEST_F(MeterScale, ClipLatchesPerChannelAndOnlyAClickReleasesIt) {
    enum Step { read, stop, click };
    struct Row {
        Step step;
        float left, right;
        bool leftLatched, rightLatched;
        float shownLeft, shownRight;
    };
    const Row rows[] = {
        {read, 0.5f, 0.999f, false, false, 0.5f, 0.999f},
        {read, 1.0f, 0.2f, true, false, 1.0f, 0.2f}, // full scale latches
        {read, 0.1f, 0.1f, true, false, 0.1f, 0.1f}, // and stays when the level falls
        {stop, 0, 0, true, false, 0.0f, 0.0f},       // stopping blanks the bars, not the latch
        {click, 0, 0, false, false, 0.0f, 0.0f},
        {read, nan, 1.5f, false, true, nan, 1.5f}, // no number never latches
        {read, inf, 0.0f, true, true, inf, 0.0f},  // infinity does
        {click, 0, 0, false, false, inf, 0.0f},    // a click leaves the levels alone
    };
    meter::State state;
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "step " << n++);
        if (row.step == read)
            state.show(row.left, row.right);
        else if (row.step == stop)
            state.blank();
        else
            state.release();
        EXPECT_EQ(state.clipLatched[0], row.leftLatched);
        EXPECT_EQ(state.clipLatched[1], row.rightLatched);
        for (size_t c = 0; c < 2; ++c) {
            const float expected = c == 0 ? row.shownLeft : row.shownRight;
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(state.levels[c]));
            else
                EXPECT_EQ(state.levels[c], expected);
        }
    }
}

TEST_F(MeterScale, RowsAreCutToTheHeight) {
    struct Row {
        int height, leftH, rightY, rightH, labelsY, labelsH;
    };
    const Row rows[] = {{24, 6, 7, 6, 13, 11}, {13, 6, 7, 6, 13, 0}, {8, 6, 7, 1, 8, 0},
                        {6, 6, 6, 0, 6, 0},    {3, 3, 3, 0, 3, 0},   {0, 0, 0, 0, 0, 0}};
    for (const auto& row : rows) {
        const auto r = meter::rows(150, row.height);
        EXPECT_EQ(r.left, juce::Rectangle<int>(0, 0, 150, row.leftH)) << row.height;
        EXPECT_EQ(r.right, juce::Rectangle<int>(0, row.rightY, 150, row.rightH)) << row.height;
        EXPECT_EQ(r.labels, juce::Rectangle<int>(0, row.labelsY, 150, row.labelsH)) << row.height;
    }
}

// The lit picture's colours (green, red) stand out from the unlit ones and from the background.
bool isLit(juce::Colour c) {
    const bool green = c.getGreen() > 150 && c.getRed() < 140;
    const bool red = c.getRed() > 200 && c.getGreen() < 90;
    return green || red;
}

// The rightmost lit pixel in a row of the image, or -1.
int lastLit(const juce::Image& image, int y) {
    for (int x = image.getWidth(); --x >= 0;)
        if (isLit(image.getPixelAt(x, y)))
            return x;
    return -1;
}

juce::Image painted(meter::State state, int width, int height) {
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    meter::paint(g, width, height, state, artwork::image(artwork::Picture::meterUnlit),
                 artwork::image(artwork::Picture::meterLit));
    return image;
}

TEST_F(MeterScale, DrawingLightsTheBarToItsLengthAndALatchedChannelsLastPixels) {
    constexpr int W = 150, H = 24;
    struct Row {
        const char* name;
        float left, right;
        bool release;
        int leftLast, rightLast; // -1 nothing lit; else the lit part ends within a segment of this x
    };
    const Row rows[] = {
        {"silence", 0.0f, 0.0f, false, -1, -1},
        {"half and -60 dB", 0.5f, 0.001f, false, 128, 23},
        {"full, latched left", 1.0f, 0.5f, false, W, 128},
        {"no number and infinity", nan, inf, false, -1, W},
        {"infinity released: still full", inf, nan, true, W, -1},
    };
    const auto r = meter::rows(W, H);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        meter::State state;
        state.show(row.left, row.right);
        if (row.release)
            state.release();
        const auto image = painted(state, W, H);
        const std::pair<int, int> bars[] = {{r.left.getCentreY(), row.leftLast}, {r.right.getCentreY(), row.rightLast}};
        for (const auto& [y, expected] : bars) {
            const int last = lastLit(image, y);
            if (expected < 0) {
                EXPECT_EQ(last, -1) << "row " << y;
            } else {
                EXPECT_LT(last, expected) << "row " << y;
                // The segments repeat every 8 of the picture's 204 pixels.
                EXPECT_GE(last, expected - 8 * W / 204 - 1) << "row " << y;
            }
        }
        // Nothing is drawn outside the two bars but the scale, which is not lit.
        for (int y = r.labels.getY(); y < H; ++y)
            EXPECT_EQ(lastLit(image, y), -1) << y;
    }

    // A latched channel at a low level lights its bar's last five pixels as well.
    meter::State latched;
    latched.show(1.0f, 0.0f);
    latched.show(0.001f, 0.0f);
    const auto image = painted(latched, W, H);
    int litAtEnd = 0;
    for (int x = W - 5; x < W; ++x)
        litAtEnd += isLit(image.getPixelAt(x, r.left.getCentreY())) ? 1 : 0;
    EXPECT_GT(litAtEnd, 0);
    for (int x = 30; x < W - 5; ++x)
        ASSERT_FALSE(isLit(image.getPixelAt(x, r.left.getCentreY()))) << x;
    EXPECT_EQ(lastLit(image, r.right.getCentreY()), -1);
}

} // namespace
