#pragma once

#include <juce_graphics/juce_graphics.h>

// Text on Linux: JUCE matches a family name exactly, draws nothing for a family that is not
// installed, and has no glyph fallback. These helpers decide which installed family draws what.
namespace fonts {

// The family the views ask for; drawn with a metric-compatible family that is installed.
inline constexpr const char* arial = "Arial";
// The family that carries Japanese (and the other CJK scripts).
inline constexpr const char* cjk = "Noto Sans CJK JP";

// The installed family that stands in for the requested one: "Arial" becomes "Liberation Sans"
// (same metrics) or "DejaVu Sans"; other names are returned unchanged.
juce::String installedFamilyFor(const juce::String& requested);

// Whether a character needs the CJK family (kana, kanji, CJK punctuation, full-width forms).
bool needsCjk(juce::juce_wchar c);

// The typeface for a font whose family is cjk, loaded on first use from the system's font
// collection; nullptr when that family is not installed.
juce::Typeface::Ptr cjkTypeface(bool bold);

// Arial (as mapped above) at the given height and style flags.
juce::Font arialFont(float height, int styleFlags = juce::Font::plain);

// Appends text in one font and colour, switching to the CJK family for the runs that need it,
// so that mixed text such as "日本語 (Japanese)" draws every character.
void appendWithFallback(juce::AttributedString& target, const juce::String& text, const juce::Font& font,
                        juce::Colour colour);

// Draws text as one attributed string laid out to the area's width, with CJK fallback.
void drawText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, const juce::Font& font,
              juce::Colour colour, juce::Justification justification);

} // namespace fonts
