/*
 * Checks the fonts, colours and geometry that the look-and-feel classes give to JUCE, some by
 * asking the classes directly and some by painting into an in-memory image and reading its pixels.
 * The fixture runs its set-up before a test body, and components that are given no look of their
 * own depend on that step. Where the whole picture matters, a test also draws the wanted result by
 * hand and counts the pixels that differ. The expected family names hold only on a machine that
 * has those fonts.
 */
#include "UiTestSupport.h"

#include "ui/look/Fonts.h"
#include "ui/look/VarnuLookAndFeel.h"

#include <gtest/gtest.h>

namespace {

class Look : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test and calls this first, so a test can run alone
    // or in any order.
    void SetUp() override { uitest::installLook(); }
};

using UIColour = juce::LookAndFeel_V4::ColourScheme::UIColour;

// One table serves two schemes: the light column is compared with VarnuLookAndFeel and the dark
// one with ComboBoxLookAndFeel. The comparison covers the full ARGB value, so a change of alpha
// alone also fails.
TEST_F(Look, SchemesHoldTheProductsColours) {
    struct Row {
        UIColour which;
        juce::uint32 light, dark;
    };
    const Row rows[] = {
        {UIColour::windowBackground, 0xffefefef, 0xff3f3f3f}, {UIColour::widgetBackground, 0xffffffff, 0xff3f3f3f},
        {UIColour::menuBackground, 0xffffffff, 0xff3f3f3f},   {UIColour::outline, 0xffdddddd, 0xff3f3f3f},
        {UIColour::defaultText, 0xff000000, 0xffffffff},      {UIColour::defaultFill, 0xffa9a9a9, 0xff3f3f3f},
        {UIColour::highlightedText, 0xffffffff, 0xffffffff},  {UIColour::highlightedFill, 0xff42a2c8, 0xff0089ca},
        {UIColour::menuText, 0xff000000, 0xffffffff},
    };
    VarnuLookAndFeel light;
    ComboBoxLookAndFeel dark;
    for (const auto& row : rows) {
        // Rows carry no name, so a failure prints the enum's number to tell which colour was
        // wrong.
        EXPECT_EQ(light.getCurrentColourScheme().getUIColour(row.which).getARGB(), row.light) << int(row.which);
        EXPECT_EQ(dark.getCurrentColourScheme().getUIColour(row.which).getARGB(), row.dark) << int(row.which);
    }
    // Picture buttons show their pictures and nothing behind them.
    for (auto* look : {static_cast<juce::LookAndFeel*>(&light), static_cast<juce::LookAndFeel*>(&dark)}) {
        // Zero means that alpha, red, green and blue are all 0; a transparent colour with other
        // channels set would not pass.
        EXPECT_EQ(look->findColour(juce::DrawableButton::backgroundColourId).getARGB(), 0u);
        EXPECT_EQ(look->findColour(juce::DrawableButton::backgroundOnColourId).getARGB(), 0u);
    }
}

TEST_F(Look, FontsFollowTheirRules) {
    VarnuLookAndFeel look;
    juce::TextButton button;
    // The height is 0.6 of the button's, capped at 15. A button of 24 gives 14.4, 25 reaches the
    // cap exactly, and 40 would give 24 but stays at 15.
    const std::pair<int, float> buttonHeights[] = {{10, 6.0f}, {24, 14.4f}, {25, 15.0f}, {40, 15.0f}};
    for (const auto& [height, fontHeight] : buttonHeights)
        EXPECT_FLOAT_EQ(look.getTextButtonFont(button, height).getHeight(), fontHeight) << height;
    EXPECT_FLOAT_EQ(look.getPopupMenuFont().getHeight(), 17.0f);
    juce::MenuBarComponent bar;
    // The menu bar font follows the bar's height, so the size has to be set before the font is
    // asked for: 0.7 of 30 is 21.
    bar.setSize(400, 30);
    EXPECT_FLOAT_EQ(look.getMenuBarFont(bar, 0, "File").getHeight(), 21.0f);

    // Arial is drawn with an installed family of the same metrics; the CJK family is found in its
    // collection file, which JUCE's own font scan skips.
    EXPECT_EQ(fonts::installedFamilyFor("Arial"), "Liberation Sans");
    // A family that is installed under its own name is returned unchanged.
    EXPECT_EQ(fonts::installedFamilyFor("DejaVu Sans"), "DejaVu Sans");
    // This goes through the look's typeface lookup, the call JUCE makes when it draws, so the
    // substitution must work there and not just in the helper.
    EXPECT_EQ(look.getTypefaceForFont(fonts::arialFont(15.0f))->getName(), "Liberation Sans");
    EXPECT_EQ(look.getTypefaceForFont(fonts::arialFont(15.0f, juce::Font::bold))->getStyle(), "Bold");
    for (const bool bold : {false, true}) {
        const auto face = look.getTypefaceForFont(juce::Font(fonts::cjk, 15.0f, bold ? juce::Font::bold : 0));
        // The next two checks dereference the face, so a failed lookup has to end the test here.
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->getName(), fonts::cjk);
        EXPECT_EQ(face->getStyle(), bold ? "Bold" : "Regular");
    }
}

// Spaces and punctuation belong to no script and stay in the run before them, which avoids
// needless font changes. "Open " keeps its space in the Latin run, the dots after the Japanese
// word stay in the CJK run, and the opening bracket before "Japanese" stays with the Japanese
// text. Empty text yields no run at all.
TEST_F(Look, MixedTextSwitchesFamilyOnlyBetweenScripts) {
    const juce::Font arial = fonts::arialFont(15.0f);
    struct Row {
        const char* text;
        std::vector<std::pair<const char*, bool>> runs; // text, drawn with the CJK family
    };
    const Row rows[] = {
        {"Continue", {{"Continue", false}}},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e (Japanese)",
         {{"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e (", true}, {"Japanese)", false}}},
        {"Open \xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab...",
         {{"Open ", false}, {"\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab...", true}}},
        {"", {}},
    };
    for (const auto& row : rows) {
        juce::AttributedString attributed;
        fonts::appendWithFallback(attributed, juce::String::fromUTF8(row.text), arial, juce::Colours::black);
        // Stops on a wrong count, because the loop below uses the attribute's index to read
        // row.runs.
        ASSERT_EQ(attributed.getNumAttributes(), static_cast<int>(row.runs.size())) << row.text;
        int start = 0;
        for (int i = 0; i < attributed.getNumAttributes(); ++i) {
            const auto& attribute = attributed.getAttribute(i);
            const auto [text, wide] = row.runs[static_cast<size_t>(i)];
            EXPECT_EQ(attributed.getText().substring(attribute.range.getStart(), attribute.range.getEnd()),
                      juce::String::fromUTF8(text));
            // Each run must begin where the last one ended, so no character is left without a font
            // or covered twice.
            EXPECT_EQ(attribute.range.getStart(), start);
            // Latin runs keep the requested family name; the installed substitute comes in later,
            // at typeface lookup.
            EXPECT_EQ(attribute.font.getTypefaceName(), wide ? fonts::cjk : fonts::arial);
            EXPECT_EQ(attribute.font.getHeight(), 15.0f);
            start = attribute.range.getEnd();
        }
    }
}

// JUCE draws nothing for a family that is not installed and has no glyph fallback: this fails
// when the Latin or the Japanese fonts are missing.
TEST_F(Look, LatinAndJapaneseTextIsReallyDrawn) {
    const juce::Colour background(0xffefefef);
    const char* texts[] = {"VARNU STEMS", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                           "\xe5\x88\x86\xe9\x9b\xa2\xe3\x81\xae\xe3\x83\x90\xe3\x83\xa9\xe3\x83\xb3\xe3\x82\xb9"};
    for (const char* text : texts) {
        for (const int style : {juce::Font::plain, juce::Font::bold}) {
            juce::Label label({}, juce::String::fromUTF8(text));
            label.setFont(fonts::arialFont(16.0f, style));
            label.setColour(juce::Label::textColourId, juce::Colours::black);
            label.setSize(300, 24);
            juce::Image image(juce::Image::ARGB, 300, 24, true);
            {
                // The inner scope ends the Graphics object before the image's pixels are read.
                juce::Graphics g(image);
                g.fillAll(background);
                label.paintEntireComponent(g, false);
            }
            // The image has 300 x 24 = 7200 pixels, so 40 is a low bar that asks for visible
            // characters without fixing their exact shape.
            EXPECT_GT(uitest::inkPixels(image, image.getBounds(), background), 40) << text << " style " << style;
        }
    }
}

// The language menu names Japanese in its own script in every language.
TEST_F(Look, JapaneseMenuItemIsDrawnInTheMenuFont) {
    VarnuLookAndFeel look;
    const juce::Colour background(0xffffffff);
    juce::Image image(juce::Image::ARGB, 200, 26, true);
    {
        juce::Graphics g(image);
        g.fillAll(background);
        // The flags in order are separator, active, highlighted, ticked and submenu, so this is a
        // plain enabled item with no shortcut text or icon.
        look.drawPopupMenuItem(g, image.getBounds(), false, true, false, false, false,
                               juce::String::fromUTF8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"), {}, nullptr, nullptr);
    }
    EXPECT_GT(uitest::inkPixels(image, image.getBounds(), background), 40);
}

// The menu bar in Japanese: each name is as wide as its characters in the CJK family and drawn in
// it, where the framework's drawing showed a row of boxes.
TEST_F(Look, JapaneseMenuBarNamesAreMeasuredAndDrawnInTheCjkFamily) {
    VarnuLookAndFeel look;
    juce::MenuBarComponent bar;
    // The expected picture below takes its text colour from the bar, so the bar must use the same
    // look as the one under test.
    bar.setLookAndFeel(&look);
    bar.setSize(400, 24);
    const juce::String file = juce::String::fromUTF8("\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab");
    const juce::Font font = look.getMenuBarFont(bar, 0, file);
    const auto cjk = fonts::cjkTypeface(false);
    ASSERT_NE(cjk, nullptr);
    // Only the family is replaced; the height comes from the look's own menu font, so both widths
    // are measured at one size.
    const float cjkWidth = juce::Font(cjk).withHeight(font.getHeight()).getStringWidthFloat(file);
    // The item is its text plus one bar height of padding, 24 here. The tolerance covers rounding
    // to whole pixels.
    EXPECT_NEAR(look.getMenuBarItemWidth(bar, 0, file), cjkWidth + bar.getHeight(), 2.0);

    const int width = look.getMenuBarItemWidth(bar, 0, file);
    const juce::Colour background(0xffffffff);
    // Both pictures start from the same size and fill, so a difference between them can come only
    // from the drawing passed in. Returning the image shares its pixel data, as juce::Image is a
    // reference-counted handle.
    auto painted = [&](const std::function<void(juce::Graphics&)>& draw) {
        juce::Image image(juce::Image::ARGB, width, 24, true);
        juce::Graphics g(image);
        g.fillAll(background);
        draw(g);
        return image;
    };
    const auto shown =
        painted([&](juce::Graphics& g) { look.drawMenuBarItem(g, width, 24, 0, file, false, false, false, bar); });
    const auto expected = painted([&](juce::Graphics& g) {
        g.setColour(bar.findColour(juce::TextButton::textColourOffId));
        g.setFont(juce::Font(cjk).withHeight(font.getHeight()));
        g.drawText(file, juce::Rectangle<int>(width, 24), juce::Justification::centred, false);
    });
    int differing = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < width; ++x)
            differing += shown.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
    // Up to about 2 percent of the pixels may differ: an item 100 wide has 2400 pixels, and the
    // count must stay below 48.
    EXPECT_LT(differing, width * 24 / 50) << "the same characters in the same place";
    EXPECT_GT(uitest::inkPixels(shown, shown.getBounds(), background), 40);
    // The bar only refers to the look and does not own it, so it lets go before both leave scope.
    bar.setLookAndFeel(nullptr);
}

// Texts the look draws outside labels, buttons and menus: a combo box's prompt, and alert windows,
// which lay their whole text out in one font.
TEST_F(Look, JapaneseComboBoxPromptsAndAlertsShowTheirCharacters) {
    const juce::String japanese =
        juce::String::fromUTF8("\xe3\x83\x97\xe3\x83\xaa\xe3\x82\xbb\xe3\x83\x83\xe3\x83\x88");
    juce::ComboBox box;
    box.setTextWhenNothingSelected(japanese);
    box.setSize(160, 24);
    // Relies on the box's first child being its text label. The box owns that label, so the
    // reference is valid only while the box keeps it.
    auto& label = *dynamic_cast<juce::Label*>(box.getChildComponent(0));
    // As the balance preset list shows it: in Arial, which has no kana.
    label.setFont(fonts::arialFont(15.0f));
    const juce::Colour background(0xffffffff);
    auto painted = [&](const std::function<void(juce::Graphics&)>& draw) {
        juce::Image image(juce::Image::ARGB, 160, 24, true);
        juce::Graphics g(image);
        g.fillAll(background);
        draw(g);
        return image;
    };
    const auto prompt =
        painted([&](juce::Graphics& g) { box.getLookAndFeel().drawComboBoxTextWhenNothingSelected(g, box, label); });
    // What the label drawing makes of the same text: the CJK family for the kana. The framework's
    // own prompt drawing shows empty boxes instead.
    const auto expected = painted([&](juce::Graphics& g) {
        // The text area is the label's bounds less its border, which the prompt has to respect to
        // land on the same pixels.
        const auto area = label.getLookAndFeel().getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
        fonts::drawText(g, japanese, area.toFloat(), label.getLookAndFeel().getLabelFont(label),
                        box.findColour(juce::ComboBox::textColourId).withMultipliedAlpha(0.5f),
                        label.getJustificationType());
    });
    // Without this check, two blank pictures would pass the comparison below.
    EXPECT_GT(uitest::inkPixels(prompt, prompt.getBounds(), background), 20);
    int differing = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 160; ++x)
            differing += prompt.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
    // No tolerance here, unlike the menu bar test: font, area, colour at half alpha and
    // justification must all match.
    EXPECT_EQ(differing, 0);

    VarnuLookAndFeel look;
    EXPECT_NE(look.getAlertWindowMessageFont().getTypefaceName(), fonts::cjk) << "English: the look's own font";
    // The mapping holds a language name and no translations, so the font choice follows the
    // language alone. JUCE takes ownership of the object.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings("language: Japanese\n", false));
    EXPECT_EQ(look.getAlertWindowMessageFont().getTypefaceName(), fonts::cjk);
    EXPECT_EQ(look.getAlertWindowTitleFont().getTypefaceName(), fonts::cjk);
    EXPECT_EQ(look.getAlertWindowFont().getTypefaceName(), fonts::cjk);
    // The mappings are global to the process; clearing them keeps later tests from running in
    // Japanese.
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}

TEST_F(Look, DisabledLabelsAreDimmedAndButtonsHalfTransparent) {
    // Each colour channel is scaled by about 0.714 and alpha is kept: 255 becomes 182 (0xb6), and
    // 128 becomes 91 (0x5b).
    const std::pair<juce::uint32, juce::uint32> colours[] = {
        {0xff000000, 0xff000000}, {0xffffffff, 0xffb6b6b6}, {0x80ff8000, 0x80b65b00}};
    for (const auto& [colour, dimmed] : colours) {
        const auto got = UTF8LookAndFeel::dimmedForDisabled(juce::Colour(colour));
        const auto want = juce::Colour(dimmed);
        EXPECT_NEAR(got.getRed(), want.getRed(), 1);
        EXPECT_NEAR(got.getGreen(), want.getGreen(), 1);
        EXPECT_NEAR(got.getBlue(), want.getBlue(), 1);
        EXPECT_EQ(got.getAlpha(), want.getAlpha());
    }

    // A white label on black, painted inside a disabled parent, comes out dimmed.
    juce::Component parent;
    juce::Label label({}, "Vocals");
    label.setFont(fonts::arialFont(24.0f, juce::Font::bold));
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    parent.addAndMakeVisible(label);
    parent.setSize(200, 40);
    label.setBounds(parent.getLocalBounds());
    // Reading red alone is enough, since white text on black has equal channels.
    auto brightest = [&] {
        juce::Image image(juce::Image::ARGB, 200, 40, true);
        {
            juce::Graphics g(image);
            g.fillAll(juce::Colours::black);
            parent.paintEntireComponent(g, false);
        }
        int best = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 200; ++x)
                best = std::max(best, static_cast<int>(image.getPixelAt(x, y).getRed()));
        return best;
    };
    // Proves that some pixel is fully covered by text, so the lower value below comes from dimming
    // and not from soft glyph edges.
    EXPECT_EQ(brightest(), 255);
    // The parent is disabled and not the label, as a JUCE component counts as disabled when its
    // parent is. The result, 182, matches the white row of the table above.
    parent.setEnabled(false);
    EXPECT_NEAR(brightest(), 182, 2);
}

TEST_F(Look, SliderThumbSitsAtItsPosition) {
    SliderLookAndFeel look;
    juce::Slider slider;
    EXPECT_EQ(look.getSliderThumbRadius(slider), 14);
    look.setPictures(nullptr, nullptr, 3);
    // The left edge is the position less 7, cut toward zero: 50.9 gives 43.9 and then 43, while
    // 3.5 gives -3.5 and then -3, where rounding down would give -4. The thumb may therefore start
    // left of the slider. Its height is passed through unchanged.
    const struct {
        float position;
        int height;
        juce::Rectangle<float> area;
    } rows[] = {
        {50.9f, 30, {43.0f, 3.0f, 13.0f, 30.0f}},
        {7.0f, 20, {0.0f, 3.0f, 13.0f, 20.0f}},
        {3.5f, 20, {-3.0f, 3.0f, 13.0f, 20.0f}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(look.thumbArea(row.position, row.height), row.area) << row.position;
}

} // namespace
