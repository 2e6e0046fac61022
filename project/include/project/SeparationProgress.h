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

    // Texts the job follows with a detail of its own: the song's path after an upload error, the
    // service's reason after a refusal. Only their fixed start has a translation.
    static constexpr const char* uploadError = "Error uploading file";
    static constexpr const char* executionError = "Error executing algorithm.";

    // A job text in the interface's language: looked up whole, or, for a text that begins with
    // one of the fixed starts above, that start translated and the detail kept as it came.
    static juce::String translated(const juce::String& text);
};
