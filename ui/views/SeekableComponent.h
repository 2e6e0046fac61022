#pragma once

#include "ui/views/ProjectView.h"
#include "ui/widgets/ZoomController.h"

// A strip of the time view the mouse seeks and selects on: a click moves the playhead there, a
// drag of more than dragThreshold pixels selects the range and moves the playhead to its start.
// The time under the mouse goes to the project's hoverPosition; this component's own change
// message says it changed.
class SeekableComponent : public ProjectView, public juce::ChangeBroadcaster {
public:
    static constexpr int dragThreshold = 3;

    SeekableComponent(VarnuProject& project, const ZoomController& zoom);

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

protected:
    const ZoomController& zoom;

private:
    // The selection between the pressed and the current x, held to the loaded song.
    void selectTo(bool completed);

    int downX = 0;
    int currentX = 0;
};
