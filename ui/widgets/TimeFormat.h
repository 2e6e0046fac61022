#pragma once

#include <juce_core/juce_core.h>

// Times as the ruler and the time display show them: "01:15.25", "1:02:13", "00:31".
juce::String formatTime(double seconds);
