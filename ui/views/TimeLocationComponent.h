#pragma once

#include "ui/views/ProjectView.h"

// The running time of the transport strip, "1:02:13.00" or "00:03.01": the playhead's position,
// redrawn 25 times a second while the transport plays and once on every change while it stands.
class TimeLocationComponent : public ProjectView, public juce::Timer {
public:
    static constexpr int refreshMs = 40;

    explicit TimeLocationComponent(VarnuProject& project);

    void paint(juce::Graphics& g) override;
    void resized() override {}
    void projectChanged() override;
    void timerCallback() override { repaint(); }

    // The text shown now.
    juce::String getText() const;
    // A position as the display writes it: hundredths always shown.
    static juce::String textFor(double seconds);

private:
    JUCE_DECLARE_NON_COPYABLE(TimeLocationComponent)
};
