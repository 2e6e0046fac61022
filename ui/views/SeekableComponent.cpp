/*
 * Turns mouse movement on the strip into hover time, playhead position and selection, with the
 * zoom controller converting pixels to seconds. A press only stores its x; drags rewrite an
 * unfinished selection, and the release decides between a click and a completed range.
 */
#include "ui/views/SeekableComponent.h"

#include <cmath>

SeekableComponent::SeekableComponent(VarnuProject& p, const ZoomController& z) : ProjectView(p), zoom(z) {}

void SeekableComponent::mouseMove(const juce::MouseEvent& e) {
    const double t = zoom.secondsForPixel(e.x);
    if (t != project.hoverPosition) {
        project.hoverPosition = t;
        sendChangeMessage();
    }
}

void SeekableComponent::mouseExit(const juce::MouseEvent&) {
    // -1 marks that the mouse is over no time.
    project.hoverPosition = -1.0;
    sendChangeMessage();
}

void SeekableComponent::mouseDown(const juce::MouseEvent& e) {
    downX = e.x;
    currentX = e.x;
}

void SeekableComponent::mouseDrag(const juce::MouseEvent& e) {
    currentX = e.x;
    selectTo(false);
}

void SeekableComponent::mouseUp(const juce::MouseEvent& e) {
    currentX = e.x;
    // The distance must exceed the threshold: pressed at 100, a release at 103 is a click and one
    // at 104 selects.
    if (std::abs(currentX - downX) > dragThreshold) {
        selectTo(true);
        project.setPosition(project.selectionStart);
        return;
    }
    // A click. Playback restarts from the new place rather than jumping under a running fade.
    const double t = zoom.secondsForPixel(downX);
    if (project.getPlayback().isPlaying()) {
        project.stop();
        project.setPosition(t);
        project.play();
    } else {
        project.setPosition(t);
    }
}

void SeekableComponent::selectTo(bool completed) {
    // Dragging leftwards works too, and past the left edge stops at 0: pressed at 40 and dragged
    // to -10 gives pixels 0 to 40.
    const int startPixel = std::max(0, std::min(downX, currentX));
    const int endPixel = std::max(downX, currentX);
    const auto& transport = project.getTransport();
    // Without active tracks the limit is 0, which pulls the selection's end back to 0.
    const double loaded = project.getMixer().getActiveTrackCount() > 0 ? transport.getLengthInSeconds() : 0.0;
    project.selectionStart = zoom.secondsForPixel(startPixel);
    project.selectionEnd = zoom.secondsForPixel(endPixel);
    if (project.selectionEnd > loaded)
        project.selectionEnd = static_cast<float>(loaded);
    project.hasSelection = completed && project.selectionStart >= 0.0f;
    project.markModified();
}
