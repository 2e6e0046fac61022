/*
 * Splits a progress message at its '~' marks and translates its text: "Uploading~42~x" gives the
 * text "Uploading" and 42 percent.
 */
#include "project/SeparationProgress.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

SeparationProgress SeparationProgress::decode(const juce::String& message) {
    SeparationProgress result;
    const int first = message.indexOfChar('~');
    // Without a mark the whole message is text and percent keeps its initial value.
    if (first < 0) {
        result.text = message;
        return result;
    }
    result.text = message.substring(0, first);
    const std::string token = message.substring(first + 1).upToFirstOccurrenceOf("~", false, false).toStdString();
    // strtoll gives 0 when there are no digits and stops at the limits of long long on overflow;
    // the clamp then brings the value into the range of int.
    const long long value = std::strtoll(token.c_str(), nullptr, 10);
    result.percent = static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
    return result;
}

juce::String SeparationProgress::translated(const juce::String& text) {
    for (const char* start : {uploadError, executionError}) {
        const juce::String fixed(start);
        // Whole or followed by its detail after a space; "Error executing algorithm.xyz" is no
        // such text.
        if (text.startsWith(fixed) && text.length() > fixed.length() && text[fixed.length()] == ' ')
            return TRANS(start) + text.substring(fixed.length());
    }
    // A text that is exactly one of the two errors also ends up here and is looked up whole.
    return TRANS(text);
}
