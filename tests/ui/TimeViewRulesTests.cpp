// The time view's pure rules: time and pixels at each zoom, the ruler's density, and the waveform
// columns the rows draw.
#include "ui/widgets/RulerTicks.h"
#include "ui/widgets/WaveformPeaks.h"
#include "ui/widgets/ZoomController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

TEST(TimeViewZoom, ConversionsAndLimits) {
    struct Case {
        int baseWidth;
        float zoom, length;
        int width;
        double seconds;
        float pixel;
        double x;
        float secondsAtX;
    };
    const Case cases[] = {
        {100, 1.0f, 100.0f, 100, 50.0, 50.0f, 50.0, 50.0f},
        {100, 1.0f, 100.0f, 100, 100.0, 100.0f, 0.0, 0.0f},
        {100, 2.0f, 100.0f, 200, 50.0, 100.0f, 50.0, 25.0f},
        {100, 2.0f, 100.0f, 200, 100.0, 200.0f, 200.0, 100.0f},
        // The view's own size: 600 pixels, from the whole song to its deepest zoom.
        {600, 1.0f, 180.0f, 600, 90.0, 300.0f, 600.0, 180.0f},
        {600, 128.0f, 600.0f, 76800, 1.0, 128.0f, 76800.0, 600.0f},
        // The width is rounded to the nearest pixel, not cut.
        {600, 1.0009f, 100.0f, 601, 0.0, 0.0f, 0.0, 0.0f},
        {3, 1.5f, 100.0f, 5, 50.0, 2.5f, 5.0, 100.0f},
        // No song, or no width: everything is 0 rather than a division by zero.
        {100, 1.0f, 0.0f, 100, 50.0, 0.0f, 50.0, 0.0f},
        {100, 2.0f, 0.0f, 200, 100.0, 0.0f, 200.0, 0.0f},
        {0, 1.0f, 100.0f, 0, 50.0, 0.0f, 50.0, 0.0f},
        {100, 1.0f, -5.0f, 100, 50.0, 0.0f, 50.0, 0.0f},
        {100, 1.0f, std::numeric_limits<float>::quiet_NaN(), 100, 50.0, 0.0f, 50.0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baseWidth << " x " << c.zoom << ", " << c.length << " s");
        const ZoomController zoom{c.baseWidth, c.zoom, c.length};
        EXPECT_EQ(zoom.getWidth(), c.width);
        EXPECT_FLOAT_EQ(zoom.pixelForSeconds(c.seconds), c.pixel);
        EXPECT_FLOAT_EQ(zoom.secondsForPixel(c.x), c.secondsAtX);
    }
}

TEST(TimeViewRuler, TickRowIsTheFirstWhoseLimitIsNotBelowTheShownSeconds) {
    struct Case {
        float secondsPer600;
        float tick, label;
        int shortTicks;
    };
    const Case cases[] = {
        {0.0f, 0.0025f, 0.001f, -1}, // every tick labelled
        {0.025f, 0.0025f, 0.001f, -1},
        {0.0251f, 0.01f, 0.025f, 1}, // every second tick labelled
        {0.05f, 0.01f, 0.025f, 1},
        {0.09f, 0.01f, 0.05f, 4},
        {0.75f, 0.1f, 0.5f, 4},
        {1.5f, 0.25f, 1.0f, 3},
        {4.6875f, 0.5f, 1.0f, 1}, // a 10-minute song at the deepest zoom
        {10.0f, 1.0f, 2.0f, 1},
        {25.0f, 1.0f, 5.0f, 4},
        {45.0f, 5.0f, 15.0f, 2},
        {100.0f, 15.0f, 30.0f, 1},
        {180.0f, 10.0f, 30.0f, 2}, // a 3-minute song at zoom 1
        {300.0f, 10.0f, 30.0f, 2},
        {300.5f, 30.0f, 120.0f, 3},
        {1000.0f, 60.0f, 300.0f, 4},
        {3600.0f, 300.0f, 900.0f, 2},
        // Beyond the table, and a value that is no number: the last row.
        {3601.0f, 300.0f, 900.0f, 2},
        {1.0e9f, 300.0f, 900.0f, 2},
        {std::numeric_limits<float>::quiet_NaN(), 300.0f, 900.0f, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondsPer600);
        const auto row = rulerTicksFor(c.secondsPer600);
        EXPECT_FLOAT_EQ(row.tickInterval, c.tick);
        EXPECT_FLOAT_EQ(row.labelInterval, c.label);
        EXPECT_EQ(row.shortTicks(), c.shortTicks);
    }
}

juce::AudioBuffer<float> noise(int channels, int samples, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, value(rng));
    return buffer;
}

TEST(TimeViewPeaks, ColumnsHoldTheLowestAndHighestSampleUnderThem) {
    // Ten samples in five columns: two samples each; full scale is 127 steps, rounded outwards.
    juce::AudioBuffer<float> buffer(2, 10);
    const float left[] = {0.0f, 0.0f, 1.0f, -1.0f, 0.5f, 0.25f, -0.1f, -0.2f, 1.5f, -1.5f};
    for (int i = 0; i < 10; ++i) {
        buffer.setSample(0, i, left[i]);
        buffer.setSample(1, i, -left[i]);
    }
    const auto peaks = WaveformPeaks::fromBuffer(buffer, 5);
    ASSERT_EQ(peaks->getNumColumns(), 5);
    const auto level = peaks->levelAt(5);
    const std::vector<PeakColumn> expectedLeft{{0, 0}, {-127, 127}, {31, 64}, {-26, -12}, {-127, 127}};
    EXPECT_EQ(level.channels[0], expectedLeft);
    EXPECT_EQ(level.channels[1][2], (PeakColumn{-64, -31}));

    // A song shorter than the columns asked for has a column per sample; a wider level repeats them.
    const auto shortSong = WaveformPeaks::fromBuffer(buffer, 1000);
    EXPECT_EQ(shortSong->getNumColumns(), 10);
    const auto wide = shortSong->levelAt(40);
    ASSERT_EQ(wide.channels[0].size(), 40u);
    EXPECT_EQ(wide.channels[0][8], (PeakColumn{127, 127}));
    EXPECT_EQ(wide.channels[0][39], (PeakColumn{-127, -127}));

    // Nothing to read: columns of silence, not a crash.
    const auto empty = WaveformPeaks::fromBuffer(juce::AudioBuffer<float>(2, 0), 600);
    EXPECT_EQ(empty->levelAt(600).channels[0].size(), 600u);
    EXPECT_EQ(empty->levelAt(600).channels[0][0], PeakColumn{});
}

TEST(TimeViewPeaks, EveryZoomStepMadeFromTheDeepestColumnsEqualsReadingTheSongAtItsWidth) {
    // An uneven number of samples, so that columns hold different numbers of them.
    const auto song = noise(2, 100003, 7);
    const int deepest = 600 * 128 / 16; // the view's steps, scaled down
    const auto peaks = WaveformPeaks::fromBuffer(song, deepest);
    for (int width = deepest; width >= 600 / 16; width /= 2) {
        SCOPED_TRACE(width);
        const auto direct = WaveformPeaks::fromBuffer(song, width)->levelAt(width);
        EXPECT_EQ(peaks->levelAt(width).channels, direct.channels);
    }
    // A width between the steps covers every sample: no column is left out of the envelope.
    const auto between = peaks->levelAt(777);
    for (const auto& channel : between.channels)
        for (const auto& cell : channel)
            EXPECT_LT(cell.min, cell.max);
}

TEST(TimeViewPeaks, ReadingAFileMatchesTheSamplesAndStopsWhenAsked) {
    const auto song = noise(2, 200000, 3);
    juce::MemoryBlock data;
    {
        juce::WavAudioFormat wav;
        auto* stream = new juce::MemoryOutputStream(data, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream, 44100.0, 2, 32, {}, 0));
        ASSERT_NE(writer, nullptr);
        writer->writeFromAudioSampleBuffer(song, 0, song.getNumSamples());
    }
    const auto open = [&] {
        juce::WavAudioFormat wav;
        return std::unique_ptr<juce::AudioFormatReader>(
            wav.createReaderFor(new juce::MemoryInputStream(data, false), true));
    };
    auto reader = open();
    const auto peaks = WaveformPeaks::read(*reader, 4800);
    ASSERT_NE(peaks, nullptr);
    EXPECT_NEAR(peaks->getLengthSeconds(), 200000.0 / 44100.0, 1e-9);
    // Read in chunks, the columns still equal those of the samples in one piece.
    EXPECT_EQ(peaks->levelAt(4800).channels, WaveformPeaks::fromBuffer(song, 4800)->levelAt(4800).channels);

    reader = open();
    EXPECT_EQ(WaveformPeaks::read(*reader, 4800, [] { return true; }), nullptr);
}

TEST(TimeViewPeaks, DrawingFillsEachColumnFromLowToHighInsideTheClipOnly) {
    PeakLevel level{50, {std::vector<PeakColumn>(50, PeakColumn{-127, 127}), std::vector<PeakColumn>(50)}};
    level.channels[0][10] = {0, 0};    // silence in both: a line
    level.channels[0][20] = {64, 127}; // apart: two spans with a gap
    level.channels[1][20] = {-127, -64};
    level.channels[0][30] = {-20, 40}; // overlapping: one span over both
    level.channels[1][30] = {0, 100};
    juce::Image image(juce::Image::ARGB, 60, 100, true);
    {
        juce::Graphics g(image);
        g.reduceClipRegion(0, 0, 40, 100);
        g.setColour(juce::Colours::white);
        drawPeaks(g, level, {0, 0, 60, 100}, 0.8f);
    }
    const auto inked = [&](int x, int y) { return image.getPixelAt(x, y).getAlpha() == 255; };
    // Full scale at 0.8 of half the height: from y 10 to y 90 around the centre at 50.
    for (const int y : {10, 50, 89})
        EXPECT_TRUE(inked(5, y)) << y;
    for (const int y : {9, 90})
        EXPECT_FALSE(inked(5, y)) << y;
    EXPECT_TRUE(inked(10, 50));
    EXPECT_FALSE(inked(10, 48));
    EXPECT_FALSE(inked(10, 52));
    EXPECT_TRUE(inked(20, 15));
    EXPECT_TRUE(inked(20, 85));
    EXPECT_FALSE(inked(20, 50));
    EXPECT_TRUE(inked(30, 20));
    EXPECT_TRUE(inked(30, 55));
    EXPECT_FALSE(inked(30, 60));
    // Outside the clip, and beyond the columns, nothing.
    EXPECT_FALSE(inked(45, 50));
    EXPECT_FALSE(inked(55, 50));
}

} // namespace
