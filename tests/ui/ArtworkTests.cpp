#include "ui/look/Artwork.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using artwork::Picture;

class Artwork : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce; // the image cache runs a timer
};

TEST_F(Artwork, EveryPictureIsEmbeddedAtItsStatedSize) {
    for (const auto& entry : artwork::pictureTable) {
        SCOPED_TRACE(entry.fileName);
        const auto image = artwork::image(entry.picture);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), entry.width);
        EXPECT_EQ(image.getHeight(), entry.height);
        EXPECT_NE(artwork::drawable(entry.picture), nullptr);
    }
}

// 26 segments 4 pixels wide every 8 pixels with transparent gaps, the last four in the loud
// colour, every row alike: the meter stretches the bar and clips it at the lit length, so a shifted
// segment or a wrong colour shows as a wrong level.
TEST_F(Artwork, MeterBarsHaveTheirSegmentLayout) {
    struct Bar {
        Picture picture;
        juce::uint32 quiet, loud; // ARGB of segments 1 to 22 and 23 to 26
    };
    const Bar bars[] = {
        {Picture::meterUnlit, 0x339b9b9b, 0xff8e302d},
        {Picture::meterLit, 0xff5dc708, 0xfff92922},
    };
    for (const auto& bar : bars) {
        SCOPED_TRACE(artwork::info(bar.picture).fileName);
        const auto image = artwork::image(bar.picture);
        ASSERT_EQ(image.getBounds(), juce::Rectangle<int>(0, 0, 204, 8));
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
        int wrong = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 204; ++x) {
                const bool gap = x % 8 >= 4;
                const auto expected = juce::Colour(gap ? 0u : (x < 176 ? bar.quiet : bar.loud));
                const auto actual = pixels.getPixelColour(x, y);
                // The image is stored premultiplied, so a translucent colour may come back one
                // step off; the alpha comes back exactly.
                const auto near = [](juce::uint8 a, juce::uint8 b) { return std::abs(int(a) - int(b)) <= 1; };
                const bool same =
                    actual.getAlpha() == expected.getAlpha() &&
                    (gap || (near(actual.getRed(), expected.getRed()) && near(actual.getGreen(), expected.getGreen()) &&
                             near(actual.getBlue(), expected.getBlue())));
                if (!same && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << actual.toDisplayString(true)
                                  << ", expected " << expected.toDisplayString(true);
            }
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
