#include "ui/views/PlaceholderView.h"

#include "ui/look/Fonts.h"

PlaceholderView::PlaceholderView(VarnuProject& p, const juce::String& componentName) : ProjectView(p) {
    setName(componentName);
    // Its parent's outline and background show through around the dim frame.
    setOpaque(false);
}

void PlaceholderView::paint(juce::Graphics& g) {
    // Inset, so that a parent's one-pixel outline stays visible; nothing at all when too small.
    const auto frame = getLocalBounds().reduced(2);
    if (frame.isEmpty())
        return;
    g.setColour(juce::Colour(0xff3f3f3f));
    g.drawRect(frame, 1);
    g.setColour(juce::Colour(0xff6a6a6a).withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
    g.setFont(fonts::arialFont(juce::jmin(14.0f, static_cast<float>(frame.getHeight())), juce::Font::bold));
    g.drawFittedText(getName(), frame.reduced(4, 0), juce::Justification::centred, 1);
}
