/*
 * Draws a link and opens its address through a replaceable function when clicked. The base class
 * gets an empty URL and the real address is kept in target, so opening goes through clicked()
 * alone.
 */
#include "ui/dialogs/LinkButton.h"

#include "platform/Launcher.h"
#include "ui/dialogs/DialogLayout.h"
#include "ui/look/Fonts.h"

namespace {
constexpr int margin = 3;
}

LinkButton::LinkButton(const juce::String& text, const juce::String& address, const juce::Font& textFont)
    : juce::HyperlinkButton(text, juce::URL()), open(platform::openAddress), target(address), font(textFont) {
    setFont(textFont, false, juce::Justification::centredLeft);
    setTooltip(address);
}

int LinkButton::fittedWidth() const {
    // Adds back the margin paintButton() takes off each side: a text 100 wide needs 106.
    return dialoglayout::textWidth(getButtonText(), font) + 2 * margin;
}

void LinkButton::clicked() {
    // With an empty function a click does nothing; calling it would throw.
    if (open)
        open(target.toStdString());
}

void LinkButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown) {
    juce::ignoreUnused(isMouseOver);
    const juce::Colour colour = findColour(textColourId);
    const juce::Colour drawn = isButtonDown ? colour.darker() : colour;
    fonts::drawText(g, getButtonText(), getLocalBounds().reduced(margin, 0).toFloat(),
                    font.withStyle(juce::Font::underlined | font.getStyleFlags()),
                    isEnabled() ? drawn : drawn.withMultipliedAlpha(0.4f), juce::Justification::centredLeft);
}
