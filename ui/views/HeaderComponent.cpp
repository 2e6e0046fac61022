#include "ui/views/HeaderComponent.h"

HeaderComponent::HeaderComponent(VarnuProject& project) : transportHeader(project), trackContainer(project) {
    setName("HeaderComponent");
    addAndMakeVisible(transportHeader);
    addAndMakeVisible(trackContainer);
}

void HeaderComponent::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff1e1e1e));
}

void HeaderComponent::paintOverChildren(juce::Graphics& g) {
    // Over the strip and the track headers, which fill the whole area with outlines of their own.
    g.setColour(juce::Colour(0xff808080));
    g.drawRect(getLocalBounds(), 1);
}

void HeaderComponent::resized() {
    // Lower than the transport header's height, the track headers get nothing rather than less.
    const int w = juce::jmax(0, getWidth());
    const int h = juce::jmax(0, getHeight());
    const int t = juce::jmin(h, transportHeight);
    transportHeader.setBounds(0, 0, w, t);
    trackContainer.setBounds(0, t, w, h - t);
}
