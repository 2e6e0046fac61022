#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What the interface tests share: the application's look as the default (fonts are mapped by the
// default look), painting a component into an image without a display, and finding drawn ink.
namespace uitest {

// Makes VarnuLookAndFeel the default look for the rest of the program; call it in SetUp.
void installLook();

// The component painted at scale 1 into an ARGB image of its size.
juce::Image paint(juce::Component& component);

// A mouse event on the component at a position in it, as the framework delivers one: the main
// mouse source, the given modifiers, clicks and drag flag, pressed at pressTime (now when null).
juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods = {},
                            int clicks = 1, bool dragged = false, juce::Time pressTime = {});

// How many pixels inside the area differ clearly from the background colour.
int inkPixels(const juce::Image& image, juce::Rectangle<int> area, juce::Colour background);

} // namespace uitest
