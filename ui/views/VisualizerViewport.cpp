#include "ui/views/VisualizerViewport.h"

VisualizerViewport::VisualizerViewport() {
    setName("VisualizerViewport");
    // The shown view is always exactly as high as this viewport: a vertical bar has nothing to do.
    setScrollBarsShown(false, true);
}

void VisualizerViewport::resized() {
    if (auto* shown = getViewedComponent())
        shown->setSize(shown->getWidth(), juce::jmax(0, getHeight()));
    juce::Viewport::resized();
}
