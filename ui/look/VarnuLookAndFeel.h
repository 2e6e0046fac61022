#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Draws label and menu texts as attributed strings, with the fonts mapped to installed families
// and a CJK fallback, so that every translation (Japanese included) shows all of its characters.
class UTF8LookAndFeel : public juce::LookAndFeel_V4 {
public:
    UTF8LookAndFeel();

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;
    void drawLabel(juce::Graphics& g, juce::Label& label) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;

    // The prompt of a combo box with nothing chosen, with the same fallback as labels.
    void drawComboBoxTextWhenNothingSelected(juce::Graphics& g, juce::ComboBox& box, juce::Label& label) override;

    // Alert windows lay their texts out in one font: while the interface is in Japanese that is the
    // CJK family (which has Latin letters too), so that a translated alert shows every character.
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    // A disabled label's colour: red, green and blue divided by 1.4, alpha kept.
    static juce::Colour dimmedForDisabled(juce::Colour colour);
};

// The application's default look: the light scheme with its own button and menu fonts.
class VarnuLookAndFeel : public UTF8LookAndFeel {
public:
    VarnuLookAndFeel();

    static juce::LookAndFeel_V4::ColourScheme lightScheme();

    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool isMouseOverButton,
                        bool isButtonDown) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getMenuBarFont(juce::MenuBarComponent& menuBar, int itemIndex, const juce::String& itemText) override;
    // The menu bar's names are measured and drawn with the CJK fallback, as labels are.
    int getMenuBarItemWidth(juce::MenuBarComponent& menuBar, int itemIndex, const juce::String& itemText) override;
    void drawMenuBarItem(juce::Graphics& g, int width, int height, int itemIndex, const juce::String& itemText,
                         bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar,
                         juce::MenuBarComponent& menuBar) override;

protected:
    void applyScheme(const ColourScheme& scheme);
};

// The dark scheme of the balance preset list.
class ComboBoxLookAndFeel : public VarnuLookAndFeel {
public:
    ComboBoxLookAndFeel();

    static juce::LookAndFeel_V4::ColourScheme darkScheme();
};

// A linear slider drawn with two pictures: the track behind, the thumb above it.
class SliderLookAndFeel : public juce::LookAndFeel_V4 {
public:
    SliderLookAndFeel() = default;

    void setPictures(std::unique_ptr<juce::Drawable> track, std::unique_ptr<juce::Drawable> thumb, int thumbOffset);

    int getSliderThumbRadius(juce::Slider& slider) override;
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;

    // Where the thumb picture goes for a thumb at this position in a slider this high.
    juce::Rectangle<float> thumbArea(float sliderPos, int height) const;

private:
    std::unique_ptr<juce::Drawable> trackPicture, thumbPicture;
    int thumbOffset = 0;
};
