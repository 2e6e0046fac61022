#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace updates {

// A release's version as the feed and the application name it: up to four dot-separated numbers.
// Only the numbers take part in comparisons.
struct Version {
    juce::String text;
    juce::String url; // where its installer is downloaded from; empty when unknown
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    int32_t build = 0;

    // Each piece's leading number (white space skipped, optional sign, digits up to the first
    // other character, clamped to the 32-bit range; 0 when there are none); pieces after the
    // fourth are ignored.
    static Version parse(const juce::String& text, const juce::String& url = {});

    friend bool operator==(const Version& a, const Version& b) {
        return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.build == b.build;
    }
    friend bool operator<(const Version& a, const Version& b);
};

} // namespace updates
