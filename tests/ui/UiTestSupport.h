#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What the interface tests share: the application's look as the default (fonts are mapped by the
// default look), painting a component into an image without a display, and finding drawn ink.
namespace uitest {

// Makes VarnuLookAndFeel the default look for the rest of the program; call it in SetUp.
void installLook();

// The component painted at scale 1 into an ARGB image of its size.
juce::Image paint(juce::Component& component);

// How many pixels inside the area differ clearly from the background colour.
int inkPixels(const juce::Image& image, juce::Rectangle<int> area, juce::Colour background);

} // namespace uitest
