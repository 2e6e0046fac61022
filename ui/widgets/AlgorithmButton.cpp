/*
 * Shows one of a fixed set of pictures, chosen by the state index, and repaints when a picture or
 * the state changes.
 */
#include "ui/widgets/AlgorithmButton.h"

void AlgorithmButton::setPicture(int state, std::unique_ptr<juce::Drawable> picture) {
    if (state < 0 || state >= stateCount)
        return;
    pictures[static_cast<size_t>(state)] = std::move(picture);
    repaint();
}

// An index out of range is stored as given; paint() then draws nothing.
void AlgorithmButton::setState(int state) {
    if (state == stateIndex)
        return;
    stateIndex = state;
    repaint();
}

void AlgorithmButton::paint(juce::Graphics& g) {
    if (stateIndex < 0 || stateIndex >= stateCount)
        return;
    if (const auto& picture = pictures[static_cast<size_t>(stateIndex)])
        picture->drawWithin(g, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit,
                            opacityFor(stateIndex));
}
