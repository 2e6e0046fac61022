/*
 * Routes the text of labels, combo box prompts, popup menus, the menu bar and text buttons through
 * fonts::drawText, so that a character outside the main font is drawn from the CJK family instead
 * of being lost. Typeface lookups pass through one override that swaps the requested family for an
 * installed one, which also serves the drawing left to the framework. Colours come from a scheme
 * that each look applies in its constructor, and the component-drawing methods read them back by
 * colour id. The slider look stands apart: it draws two pictures it owns, and shows nothing until
 * setPictures has supplied them.
 */
#include "ui/look/VarnuLookAndFeel.h"

#include "ui/look/Fonts.h"

#include <cmath>

namespace {

// Works on a copy, so the height, style flags and scaling carry over and the caller's font stays
// as it was.
juce::Font withFamilyOf(const juce::Font& font, const juce::String& family) {
    juce::Font mapped(font);
    mapped.setTypefaceName(family);
    return mapped;
}

// The font as it is, or in the CJK family while the current translation is Japanese.
juce::Font forCurrentLanguage(const juce::Font& font) {
    // The mappings are null while no translation is installed, and the language name must match
    // exactly. The regular CJK face is fetched only to learn whether the family is installed; the
    // returned font keeps its own bold flag, which getTypefaceForFont reads later.
    const auto* mappings = juce::LocalisedStrings::getCurrentMappings();
    if (mappings == nullptr || mappings->getLanguageName() != "Japanese" || fonts::cjkTypeface(false) == nullptr)
        return font;
    return withFamilyOf(font, fonts::cjk);
}

} // namespace

// ---------------------------------------------------------------------------------------------
UTF8LookAndFeel::UTF8LookAndFeel() = default;

// The CJK name is tested first because it has its own loader and must not reach the name lookup of
// the base class while the family is installed. For other names the family is mapped before the
// base class resolves it: "Arial" goes on as "Liberation Sans", for example. Only the bold flag
// selects between CJK faces, so an italic CJK font gets an upright request.
juce::Typeface::Ptr UTF8LookAndFeel::getTypefaceForFont(const juce::Font& font) {
    const juce::String name = font.getTypefaceName();
    if (name == fonts::cjk) {
        if (auto face = fonts::cjkTypeface(font.isBold()))
            return face;
        // Without the CJK family the characters cannot be drawn; the default face at least keeps
        // the Latin ones of a mixed text.
        return juce::LookAndFeel_V4::getTypefaceForFont(withFamilyOf(font, juce::Font::getDefaultSansSerifFontName()));
    }
    const juce::String installed = fonts::installedFamilyFor(name);
    if (installed != name)
        return juce::LookAndFeel_V4::getTypefaceForFont(withFamilyOf(font, installed));
    return juce::LookAndFeel_V4::getTypefaceForFont(font);
}

// Scales the channels instead of the alpha, so the result stays as opaque as the input: white
// 0xffffffff becomes 0xffb6b6b6 (255 / 1.4 is about 182), and black stays black.
juce::Colour UTF8LookAndFeel::dimmedForDisabled(juce::Colour colour) {
    constexpr float factor = 1.0f / 1.4f;
    return juce::Colour::fromFloatRGBA(colour.getFloatRed() * factor, colour.getFloatGreen() * factor,
                                       colour.getFloatBlue() * factor, colour.getFloatAlpha());
}

// Draws only the text, over the label's full bounds. During editing the text editor shows the text
// itself, and drawing here too would put a second copy beneath it.
void UTF8LookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label) {
    if (label.isBeingEdited())
        return;
    juce::Colour colour = label.findColour(juce::Label::textColourId);
    if (!label.isEnabled())
        colour = dimmedForDisabled(colour);
    fonts::drawText(g, label.getText(), label.getLocalBounds().toFloat(), getLabelFont(label), colour,
                    label.getJustificationType());
}

void UTF8LookAndFeel::drawComboBoxTextWhenNothingSelected(juce::Graphics& g, juce::ComboBox& box, juce::Label& label) {
    const juce::String text = box.getTextWhenNothingSelected();
    bool wide = false;
    // One character that needs the CJK family is enough to move the whole prompt to the fallback
    // path; an empty prompt stays on the framework's path.
    for (auto c : text)
        wide = wide || fonts::needsCjk(c);
    if (!wide) {
        // Latin prompts keep the framework's fitting: squeezed, then shortened with an ellipsis.
        juce::LookAndFeel_V4::drawComboBoxTextWhenNothingSelected(g, box, label);
        return;
    }
    // Half the alpha sets the prompt apart from a chosen item's text.
    const juce::Colour colour = findColour(juce::ComboBox::textColourId).withMultipliedAlpha(0.5f);
    const auto area = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
    // The clip cuts off whatever part of the layout falls outside the label's inner area. The
    // saved state puts the caller's clip back on return.
    const juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(area);
    fonts::drawText(g, text, area.toFloat(), label.getLookAndFeel().getLabelFont(label), colour,
                    label.getJustificationType());
}

// The framework's font keeps its size and style and changes at most its family. The language is
// looked up on each call, as for the two fonts below, so a changed translation takes effect the
// next time a font is asked for.
juce::Font UTF8LookAndFeel::getAlertWindowTitleFont() {
    return forCurrentLanguage(juce::LookAndFeel_V4::getAlertWindowTitleFont());
}

juce::Font UTF8LookAndFeel::getAlertWindowMessageFont() {
    return forCurrentLanguage(juce::LookAndFeel_V4::getAlertWindowMessageFont());
}

juce::Font UTF8LookAndFeel::getAlertWindowFont() {
    return forCurrentLanguage(juce::LookAndFeel_V4::getAlertWindowFont());
}

// Consumes the row from its edges inwards: the icon or tick column on the left, the submenu arrow
// on the right, and what remains in r for the text. The order matters, since each step takes its
// strip from the rectangle the previous one left.
void UTF8LookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                        bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                        const juce::String& text, const juce::String& shortcutKeyText,
                                        const juce::Drawable* icon, const juce::Colour* textColour) {
    if (isSeparator) {
        juce::LookAndFeel_V4::drawPopupMenuItem(g, area, true, isActive, isHighlighted, isTicked, hasSubMenu, text,
                                                shortcutKeyText, icon, textColour);
        return;
    }
    const juce::Colour itemColour = textColour == nullptr ? findColour(juce::PopupMenu::textColourId) : *textColour;
    juce::Colour drawn = itemColour.withMultipliedAlpha(isActive ? 1.0f : 0.5f);
    auto r = area.reduced(1);
    // An inactive item gets neither the highlight bar nor the highlight colour, even under the
    // pointer; it keeps its half alpha.
    if (isHighlighted && isActive) {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(r);
        drawn = findColour(juce::PopupMenu::highlightedTextColourId);
    }
    g.setColour(drawn);
    // The side inset is a twentieth of the width, at most 5: a row 60 wide gets 3, one of 100 or
    // more gets 5.
    r.reduce(juce::jmin(5, area.getWidth() / 20), 0);

    juce::Font font = getPopupMenuFont();
    // Low rows shrink the font: a row 22 high leaves 20 after the inset, so the limit is about
    // 15.4 and a font of 17 is reduced to it. A row 25 high allows 17.7 and leaves 17 alone.
    const float maxFontHeight = static_cast<float>(r.getHeight()) / 1.3f;
    if (font.getHeight() > maxFontHeight)
        font.setHeight(maxFontHeight);
    g.setFont(font);

    // Taken off even when there is neither icon nor tick, so that plain and ticked items start
    // their texts at the same place. An icon wins over a tick and adds a further gap of half this
    // width.
    const auto iconArea = r.removeFromLeft(juce::roundToInt(maxFontHeight)).toFloat();
    if (icon != nullptr) {
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         1.0f);
        r.removeFromLeft(juce::roundToInt(maxFontHeight * 0.5f));
    } else if (isTicked) {
        const auto tick = getTickShape(1.0f);
        g.fillPath(tick, tick.getTransformToScaleToFit(iconArea.reduced(iconArea.getWidth() / 5, 0), true));
    }
    if (hasSubMenu) {
        // Sized from the unreduced menu font. The path stays open and is stroked, which gives a
        // chevron with its point to the right.
        const float arrowH = 0.6f * getPopupMenuFont().getAscent();
        const auto x = static_cast<float>(r.removeFromRight(static_cast<int>(arrowH)).getX());
        const auto halfH = static_cast<float>(r.getCentreY());
        juce::Path path;
        path.startNewSubPath(x, halfH - arrowH * 0.5f);
        path.lineTo(x + arrowH * 0.6f, halfH);
        path.lineTo(x, halfH + arrowH * 0.5f);
        g.strokePath(path, juce::PathStrokeType(2.0f));
    }
    r.removeFromRight(3);
    fonts::drawText(g, text, r.toFloat(), font, drawn, juce::Justification::centredLeft);
    if (shortcutKeyText.isNotEmpty()) {
        // The shortcut shares r with the text, aligned to the opposite end, at three quarters of
        // the text's height (17 becomes 12.75). It is drawn in one font, without splitting into
        // CJK runs.
        juce::Font keyFont = font;
        keyFont.setHeight(keyFont.getHeight() * 0.75f);
        keyFont.setHorizontalScale(0.95f);
        g.setFont(keyFont);
        g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

// ---------------------------------------------------------------------------------------------
VarnuLookAndFeel::VarnuLookAndFeel() {
    applyScheme(lightScheme());
}

void VarnuLookAndFeel::applyScheme(const ColourScheme& scheme) {
    // Setting a scheme resets every colour it derives, the picture buttons' backgrounds included,
    // so those are set again after it: picture buttons show only their pictures.
    setColourScheme(scheme);
    setColour(juce::DrawableButton::backgroundColourId, juce::Colour(0x00000000));
    setColour(juce::DrawableButton::backgroundOnColourId, juce::Colour(0x00000000));
}

juce::LookAndFeel_V4::ColourScheme VarnuLookAndFeel::lightScheme() {
    // The values are positional, in the order of JUCE's ColourScheme: window, widget and menu
    // backgrounds, outline, default text, default fill, highlighted text, highlighted fill, menu
    // text.
    return {0xffefefef, 0xffffffff, 0xffffffff, 0xffdddddd, 0xff000000, 0xffa9a9a9, 0xffffffff, 0xff42a2c8, 0xff000000};
}

juce::Font VarnuLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight) {
    // A button 20 high gets a font of 12; from a height of 25 upwards it stays at 15.
    return juce::Font(juce::jmin(0.6f * static_cast<float>(buttonHeight), 15.0f));
}

void VarnuLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool) {
    juce::Colour colour = button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                                    : juce::TextButton::textColourOffId);
    if (!button.isEnabled())
        colour = colour.withMultipliedAlpha(0.5f);
    fonts::drawText(g, button.getButtonText(), button.getLocalBounds().toFloat(),
                    getTextButtonFont(button, button.getHeight()), colour, juce::Justification::centred);
}

juce::Font VarnuLookAndFeel::getPopupMenuFont() {
    return juce::Font(17.0f);
}

juce::Font VarnuLookAndFeel::getMenuBarFont(juce::MenuBarComponent& menuBar, int, const juce::String&) {
    return juce::Font(0.7f * static_cast<float>(menuBar.getHeight()));
}

int VarnuLookAndFeel::getMenuBarItemWidth(juce::MenuBarComponent& menuBar, int itemIndex,
                                          const juce::String& itemText) {
    // Measured with the same font and fallback as drawMenuBarItem uses, otherwise the name might
    // not fit its item. The huge layout width keeps the name on one line, rounding up avoids a box
    // narrower than the text, and the added bar height becomes padding, half on each side because
    // the name is centred. The colour has no effect on the width.
    juce::AttributedString text;
    fonts::appendWithFallback(text, itemText, getMenuBarFont(menuBar, itemIndex, itemText), juce::Colours::black);
    juce::TextLayout layout;
    layout.createLayout(text, 1.0e6f);
    return static_cast<int>(std::ceil(layout.getWidth())) + menuBar.getHeight();
}

void VarnuLookAndFeel::drawMenuBarItem(juce::Graphics& g, int width, int height, int itemIndex,
                                       const juce::String& itemText, bool isMouseOverItem, bool isMenuOpen, bool,
                                       juce::MenuBarComponent& menuBar) {
    // The framework's colours; its drawing has no fallback, and a Japanese name showed as boxes.
    juce::Colour colour = menuBar.findColour(juce::TextButton::textColourOffId);
    // Tested before the pointer and open states, so a disabled bar never shows a highlight.
    if (!menuBar.isEnabled()) {
        colour = colour.withMultipliedAlpha(0.5f);
    } else if (isMenuOpen || isMouseOverItem) {
        g.fillAll(menuBar.findColour(juce::TextButton::buttonOnColourId));
        colour = menuBar.findColour(juce::TextButton::textColourOnId);
    }
    fonts::drawText(g, itemText, juce::Rectangle<int>(width, height).toFloat(),
                    getMenuBarFont(menuBar, itemIndex, itemText), colour, juce::Justification::centred);
}

// ---------------------------------------------------------------------------------------------
ComboBoxLookAndFeel::ComboBoxLookAndFeel() {
    // The base constructor has already applied the light scheme; this second call replaces it and
    // clears the picture buttons' backgrounds again.
    applyScheme(darkScheme());
}

juce::LookAndFeel_V4::ColourScheme ComboBoxLookAndFeel::darkScheme() {
    return {0xff3f3f3f, 0xff3f3f3f, 0xff3f3f3f, 0xff3f3f3f, 0xffffffff, 0xff3f3f3f, 0xffffffff, 0xff0089ca, 0xffffffff};
}

// ---------------------------------------------------------------------------------------------
void SliderLookAndFeel::setPictures(std::unique_ptr<juce::Drawable> track, std::unique_ptr<juce::Drawable> thumb,
                                    int offset) {
    // Takes ownership of both pictures; a null one is simply not drawn. No repaint is requested
    // here, so a slider already on screen needs one from the caller.
    trackPicture = std::move(track);
    thumbPicture = std::move(thumb);
    thumbOffset = offset;
}

int SliderLookAndFeel::getSliderThumbRadius(juce::Slider&) {
    // The framework insets the track by this radius at both ends, which leaves room for the thumb
    // at the extreme positions.
    return 14;
}

juce::Rectangle<float> SliderLookAndFeel::thumbArea(float sliderPos, int height) const {
    // The cast drops the fraction so the thumb sits on a whole pixel. Position 80.6 with offset 4
    // and height 24 gives x 73, y 4, width 12 and height 24. The offset narrows the area as well
    // as lowering it, so it has to stay below 16.
    return {static_cast<float>(static_cast<int>(sliderPos - 7.0f)), static_cast<float>(thumbOffset),
            static_cast<float>(16 - thumbOffset), static_cast<float>(height)};
}

void SliderLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float,
                                         float, juce::Slider::SliderStyle, juce::Slider& slider) {
    // The track comes first so that the thumb lies over it. It fills the rectangle the framework
    // passes, while the thumb is placed by the height of the whole slider.
    if (trackPicture != nullptr)
        trackPicture->drawWithin(g, juce::Rectangle<int>(x, y, width, height).toFloat(),
                                 juce::RectanglePlacement::centred, 1.0f);
    if (thumbPicture != nullptr)
        thumbPicture->drawWithin(g, thumbArea(sliderPos, slider.getHeight()), juce::RectanglePlacement::centred, 1.0f);
}
