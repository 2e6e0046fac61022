#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Shared measuring and building for the dialogs: texts are measured as the look draws them (with
// the CJK family for Japanese runs), so a label made as wide as its text shows all of it.
namespace dialoglayout {

// The text's width on one line, rounded up.
int textWidth(const juce::String& text, const juce::Font& font);
// How many lines the look's label drawing needs for the text at this width (at least 1).
int lineCount(const juce::String& text, const juce::Font& font, int width);
// A black label with the dialog texts' settings.
std::unique_ptr<juce::Label> makeLabel(const juce::String& text, const juce::Font& font,
                                       juce::Justification justification = juce::Justification::centredLeft);
// The dialogs' grey push button.
void styleButton(juce::TextButton& button, juce::Colour colour);
// The logo, stretched into its square.
void drawLogo(juce::Graphics& g, const juce::Drawable* logo, juce::Rectangle<int> area);

} // namespace dialoglayout
