#pragma once

#include <juce_core/juce_core.h>

// One progress report of a separation job as a view reads it from the job's action message: the
// text the job is doing and the percentage of its current step (negative: none to show). The
// message is the text, "~" and the percentage in decimal (the service client's ProgressMessage
// writes it); reading it here lets the interface show it without the service client.
struct SeparationProgress {
    juce::String text;
    int percent = 0;

    // The first "~"-separated token is the text, the leading decimal number of the second the
    // percentage (0 without one), held to the 32-bit range; further tokens are ignored.
    static SeparationProgress decode(const juce::String& message);
};
