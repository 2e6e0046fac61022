/*
 * Reads dotted version text into four numbers and orders versions by them, so that 1.10 comes
 * after 1.9, which a text comparison would reverse.
 */
#include "updates/Version.h"

#include <limits>
#include <tuple>

namespace updates {
namespace {

int32_t leadingNumber(const juce::String& piece) {
    auto p = piece.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');
    // Kept in 64 bits and clamped, so that a long run of digits cannot wrap into a small version.
    int64_t value = 0;
    // One above the largest int32_t, so that -2147483648 stays reachable; a positive value is cut
    // to 2147483647 at the end.
    constexpr int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min(limit, value * 10 + (*p - '0'));
    if (negative)
        return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

} // namespace

Version Version::parse(const juce::String& text, const juce::String& url) {
    Version version;
    version.text = text;
    version.url = url;
    juce::StringArray pieces;
    pieces.addTokens(text, ".", {});
    auto piece = [&](int i) { return i < pieces.size() ? leadingNumber(pieces[i]) : 0; };
    version.major = piece(0);
    version.minor = piece(1);
    version.patch = piece(2);
    version.build = piece(3);
    return version;
}

bool operator<(const Version& a, const Version& b) {
    // The first differing number decides, from major down to build.
    return std::tie(a.major, a.minor, a.patch, a.build) < std::tie(b.major, b.minor, b.patch, b.build);
}

} // namespace updates
