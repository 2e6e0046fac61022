#pragma once

#include <juce_events/juce_events.h>

// Carries the full path of a song dropped on an empty waveform area to the main window, which
// imports it. One instance is shared by everything that holds a
// juce::SharedResourcePointer<DropImportUpdater>; listeners hear the path as an action message.
class DropImportUpdater : public juce::ActionBroadcaster {};
