#include "ui/look/Fonts.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace fonts {
namespace {

bool isInstalled(const juce::String& family) {
    static const juce::StringArray installed = juce::Font::findAllTypefaceNames();
    return installed.contains(family);
}

// The font file and face index of the CJK family at the given weight, as fontconfig knows it.
// Empty when fontconfig offers only a substitute for that family.
std::pair<juce::File, int> findCjkFace(bool bold) {
    std::pair<juce::File, int> found{juce::File(), -1};
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr)
        return found;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(cjk));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
        FcChar8* family = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
            FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
            FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch &&
            juce::String::fromUTF8(reinterpret_cast<const char*>(family)) == cjk)
            found = {juce::File(juce::String::fromUTF8(reinterpret_cast<const char*>(file))), index};
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return found;
}

} // namespace

juce::String installedFamilyFor(const juce::String& requested) {
    if (requested != arial)
        return requested;
    for (const char* family : {"Liberation Sans", "DejaVu Sans"})
        if (isInstalled(family))
            return family;
    return juce::Font::getDefaultSansSerifFontName();
}

bool needsCjk(juce::juce_wchar c) {
    return (c >= 0x2e80 && c <= 0x9fff)       // radicals, CJK punctuation, kana, kanji
           || (c >= 0xf900 && c <= 0xfaff)    // compatibility ideographs
           || (c >= 0xfe30 && c <= 0xfe4f)    // compatibility forms
           || (c >= 0xff00 && c <= 0xffef)    // half- and full-width forms
           || (c >= 0x20000 && c <= 0x3ffff); // supplementary ideographs
}

juce::Typeface::Ptr cjkTypeface(bool bold) {
    // The collections ship as .ttc files, which JUCE's font scan skips; JUCE can only load face 0
    // of a file from memory, which is the Japanese face of Debian's collections. The file is read
    // once per weight, the first time Japanese text is drawn.
    static std::mutex mutex;
    static juce::Typeface::Ptr faces[2];
    static bool tried[2] = {false, false};
    const std::lock_guard lock(mutex);
    const int slot = bold ? 1 : 0;
    if (!tried[slot]) {
        tried[slot] = true;
        const auto [file, index] = findCjkFace(bold);
        juce::MemoryBlock data;
        if (index == 0 && file.loadFileAsData(data) && data.getSize() > 0)
            faces[slot] = juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
    }
    return faces[slot];
}

juce::Font arialFont(float height, int styleFlags) {
    return juce::Font(arial, height, styleFlags);
}

void appendWithFallback(juce::AttributedString& target, const juce::String& text, const juce::Font& font,
                        juce::Colour colour) {
    juce::Font wide = font;
    wide.setTypefaceName(cjk);
    // Spaces and punctuation stay in the run they follow, so that runs only break between scripts.
    auto isNeutral = [](juce::juce_wchar c) { return c < 0x80 && !juce::CharacterFunctions::isLetterOrDigit(c); };
    auto p = text.getCharPointer();
    while (!p.isEmpty()) {
        const auto start = p;
        const bool wideRun = needsCjk(*p);
        do {
            ++p;
        } while (!p.isEmpty() && (isNeutral(*p) || needsCjk(*p) == wideRun));
        target.append(juce::String(start, p), wideRun ? wide : font, colour);
    }
}

void drawText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, const juce::Font& font,
              juce::Colour colour, juce::Justification justification) {
    juce::AttributedString attributed;
    attributed.setJustification(justification);
    appendWithFallback(attributed, text, font, colour);
    juce::TextLayout layout;
    layout.createLayout(attributed, area.getWidth());
    layout.draw(g, area);
}

} // namespace fonts
