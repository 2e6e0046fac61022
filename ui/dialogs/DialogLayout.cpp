/*
 * Measures how much room dialog texts take and builds the plain controls that show them. Both
 * measuring functions pass the text through fonts::appendWithFallback first, so each run counts in
 * the font it gets there; textWidth then adds up the runs, while lineCount lets a juce::TextLayout
 * wrap them. Nothing is kept between calls.
 */
#include "ui/dialogs/DialogLayout.h"

#include "ui/look/Fonts.h"

#include <cmath>

namespace dialoglayout {

int textWidth(const juce::String& text, const juce::Font& font) {
    juce::AttributedString attributed;
    fonts::appendWithFallback(attributed, text, font, juce::Colours::black);
    float width = 0.0f;
    // Summed run by run with each run's font, spaces included (a layout would drop a trailing
    // space, which separates a text from the link after it).
    for (int i = 0; i < attributed.getNumAttributes(); ++i) {
        const auto& attribute = attributed.getAttribute(i);
        width +=
            attribute.font.getStringWidthFloat(text.substring(attribute.range.getStart(), attribute.range.getEnd()));
    }
    // Rounding up keeps the last fraction of a pixel: 41.2 gives 42, where a plain cast would give
    // 41.
    return static_cast<int>(std::ceil(width));
}

int lineCount(const juce::String& text, const juce::Font& font, int width) {
    juce::AttributedString attributed;
    fonts::appendWithFallback(attributed, text, font, juce::Colours::black);
    juce::TextLayout layout;
    layout.createLayout(attributed, static_cast<float>(width));
    // An empty text lays out to no lines, yet still counts as one.
    return juce::jmax(1, layout.getNumLines());
}

std::unique_ptr<juce::Label> makeLabel(const juce::String& text, const juce::Font& font,
                                       juce::Justification justification) {
    auto label = std::make_unique<juce::Label>(juce::String(), text);
    label->setFont(font);
    label->setColour(juce::Label::textColourId, juce::Colours::black);
    label->setJustificationType(justification);
    // Label has a border by default; without it the text gets the full width that textWidth
    // measured.
    label->setBorderSize({});
    return label;
}

void styleButton(juce::TextButton& button, juce::Colour colour) {
    button.setColour(juce::TextButton::buttonColourId, colour);
}

void drawLogo(juce::Graphics& g, const juce::Drawable* logo, juce::Rectangle<int> area) {
    if (logo != nullptr)
        logo->drawWithin(g, area.toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);
}

} // namespace dialoglayout
