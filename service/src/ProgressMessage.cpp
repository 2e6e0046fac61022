#include "service/ProgressMessage.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

juce::String ProgressMessage::encode(const juce::String& message, int progress) {
    return message + "~" + juce::String(progress);
}

ProgressMessage ProgressMessage::decode(const juce::String& text) {
    ProgressMessage result;
    if (text.isEmpty())
        return result;
    const int first = text.indexOfChar('~');
    if (first < 0) {
        result.message = text;
        return result;
    }
    result.message = text.substring(0, first);
    const juce::String rest = text.substring(first + 1);
    const juce::String second = rest.upToFirstOccurrenceOf("~", false, false);
    // The token's leading decimal number, as strtol reads it, held to the 32-bit range.
    const std::string token = second.toStdString();
    const long long value = std::strtoll(token.c_str(), nullptr, 10);
    result.progress = static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
    return result;
}
