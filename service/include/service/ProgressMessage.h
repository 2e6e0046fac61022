#pragma once

#include <juce_core/juce_core.h>

// One progress report of the separation job: a text and a percentage (negative: none shown). It
// crosses to the interface as one text, the message, "~" and the percentage in decimal.
struct ProgressMessage {
    juce::String message;
    int progress = 0;

    // No escaping: a "~" inside the message is written as it is.
    static juce::String encode(const juce::String& message, int progress);
    // The first "~"-separated token is the message, the leading decimal number of the second the
    // percentage (0 without one); further tokens are ignored.
    static ProgressMessage decode(const juce::String& text);
};
