#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Scrolls the time view sideways. It does not own what it shows (the project view does), and it
// makes it as high as itself, so that it only ever scrolls horizontally.
class VisualizerViewport : public juce::Viewport {
public:
    VisualizerViewport();

    void resized() override;
};
