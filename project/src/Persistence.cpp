#include "project/Persistence.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace projectxml {

int32_t readInt(const juce::XmlElement& element, const char* name, int32_t defaultValue) {
    if (!element.hasAttribute(name))
        return defaultValue;
    // The framework's integer reading (leading blanks, a sign, the digits up to the first other
    // character, 0 without digits), but limited to the 32-bit range instead of wrapping around.
    auto p = element.getStringAttribute(name).getCharPointer().findEndOfWhitespace();
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (juce::juce_wchar c = *p; c >= '0' && c <= '9'; c = *++p)
        magnitude = std::min(magnitude * 10 + (c - '0'), limit);
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

double readDouble(const juce::XmlElement& element, const char* name, double defaultValue) {
    if (!element.hasAttribute(name))
        return defaultValue;
    const double value = element.getDoubleAttribute(name, defaultValue);
    return std::isfinite(value) ? value : defaultValue;
}

float readFloat(const juce::XmlElement& element, const char* name, float defaultValue) {
    // A value beyond the float range is as unusable as an infinity.
    const double value = readDouble(element, name, defaultValue);
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        return defaultValue;
    return static_cast<float>(value);
}

bool readBool(const juce::XmlElement& element, const char* name, bool defaultValue) {
    return element.getBoolAttribute(name, defaultValue);
}

namespace {
template <typename T> juce::String shortest(T value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return juce::String(text, static_cast<size_t>(result.ptr - text));
}
} // namespace

juce::String formatNumber(float value) {
    return shortest(value);
}
juce::String formatNumber(double value) {
    return shortest(value);
}

} // namespace projectxml
