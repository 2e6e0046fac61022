#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A combo box that leaves every key press to the application's key mappings: with the focus on
// it, the arrow keys and letters play, stop and move the playhead instead of changing its
// selection behind the user's back.
class NoKeyResponderComboBox : public juce::ComboBox {
public:
    using juce::ComboBox::ComboBox;

    bool keyPressed(const juce::KeyPress&) override { return false; }
};
