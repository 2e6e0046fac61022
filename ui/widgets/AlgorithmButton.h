#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

// A picture button with four states, one picture each (0 not separated, 1 separating, 2 result
// available, 3 current result; the cancel button uses 1 to 3). It tells its listeners when it is
// pressed and leaves the state to its owner.
class AlgorithmButton : public juce::Component, public juce::ChangeBroadcaster, public juce::SettableTooltipClient {
public:
    static constexpr int stateCount = 4;

    AlgorithmButton() = default;

    // A picture for a state outside 0 to 3 is ignored.
    void setPicture(int state, std::unique_ptr<juce::Drawable> picture);
    void setState(int state);
    int getState() const { return stateIndex; }

    // Half opacity while separating, full otherwise.
    static float opacityFor(int state) { return state == 1 ? 0.5f : 1.0f; }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent&) override { sendChangeMessage(); }

private:
    std::array<std::unique_ptr<juce::Drawable>, stateCount> pictures;
    int stateIndex = 0;

    JUCE_DECLARE_NON_COPYABLE(AlgorithmButton)
};
