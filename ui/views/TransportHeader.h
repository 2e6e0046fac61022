#pragma once

#include "ui/views/ProjectView.h"
#include "ui/views/TimeLocationComponent.h"

// The strip above the track headers: the logo, the running time and the return, play/pause and
// loop buttons. The buttons show the project's state rather than toggling themselves; the strip
// also takes playback back to the start (and, when looping, plays on) once the song has ended.
class TransportHeader : public ProjectView, private juce::Button::Listener {
public:
    explicit TransportHeader(VarnuProject& project);
    ~TransportHeader() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void projectChanged() override;

    juce::DrawableButton& getReturnButton() { return returnButton; }
    juce::DrawableButton& getPlayButton() { return playButton; }
    juce::DrawableButton& getLoopButton() { return loopButton; }
    TimeLocationComponent& getTimeLocation() { return timeLocation; }

private:
    void buttonClicked(juce::Button* button) override;

    juce::Image logo;
    TimeLocationComponent timeLocation;
    juce::DrawableButton returnButton{"Return", juce::DrawableButton::ImageStretched};
    juce::DrawableButton playButton{"Play", juce::DrawableButton::ImageStretched};
    juce::DrawableButton loopButton{"Loop", juce::DrawableButton::ImageStretched};
    // The transport keeps reporting the end of the song until it starts again, and every seek
    // brings another change message: the end is acted on once, or the playhead could never be
    // moved after the song ended (and each move back to the start would announce another change).
    bool endHandled = false;

    JUCE_DECLARE_NON_COPYABLE(TransportHeader)
};
