/*
 * Lays out the transport strip, turns button clicks into calls on the project, and copies the
 * project's state back into the buttons. A click never sets a button's own toggle state:
 * buttonClicked changes the project, and projectChanged reads playing and looping from it again.
 * projectChanged is also where a finished song is noticed, with endHandled keeping it to one
 * rewind per ending.
 */
#include "ui/views/TransportHeader.h"

#include "ui/look/Artwork.h"

namespace {

const juce::Colour kBackground(0xff1e1e1e);
const juce::Colour kOutline(0xff3f3f3f);
const juce::Rectangle<int> kLogoArea{7, 8, 174, 18};

void setUp(juce::DrawableButton& button, const juce::String& tooltip, artwork::Picture normal, artwork::Picture over,
           artwork::Picture down, artwork::Picture disabled, artwork::Picture on) {
    using artwork::drawable;
    const auto normalImage = drawable(normal), overImage = drawable(over), downImage = drawable(down),
               disabledImage = drawable(disabled), onImage = drawable(on);
    // The first four pictures are for the off state, the last four for the on state: on and
    // on-over share one picture, and down and disabled are the same as when off. The button keeps
    // its own copies, so these drawables may go at the end of the function.
    button.setImages(normalImage.get(), overImage.get(), downImage.get(), disabledImage.get(), onImage.get(),
                     onImage.get(), downImage.get(), disabledImage.get());
    button.setTooltip(tooltip);
    button.setClickingTogglesState(false);
    button.setWantsKeyboardFocus(false);
    button.setMouseClickGrabsKeyboardFocus(false);
}

} // namespace

TransportHeader::TransportHeader(VarnuProject& p)
    : ProjectView(p), logo(artwork::image(artwork::Picture::headerLogo)), timeLocation(p) {
    setName("TransportHeader");
    setOpaque(true);
    using P = artwork::Picture;
    setUp(returnButton, TRANS("Return to beginning"), P::returnNormal, P::returnOver, P::returnDown, P::returnDisabled,
          P::returnNormal);
    setUp(playButton, TRANS("Play/Pause"), P::playNormal, P::playOver, P::playDown, P::playDisabled, P::playOn);
    setUp(loopButton, TRANS("Loop Playback"), P::loopNormal, P::loopOver, P::loopDown, P::loopDisabled, P::loopOn);
    addAndMakeVisible(timeLocation);
    for (auto* button : {&returnButton, &playButton, &loopButton}) {
        button->addListener(this);
        addAndMakeVisible(*button);
    }
    // Brings the buttons in line with the project at once, before any change message arrives.
    projectChanged();
}

TransportHeader::~TransportHeader() {
    for (auto* button : {&returnButton, &playButton, &loopButton})
        button->removeListener(this);
}

void TransportHeader::paint(juce::Graphics& g) {
    g.fillAll(kBackground);
    if (logo.isValid())
        g.drawImage(logo, kLogoArea.toFloat(), juce::RectanglePlacement::stretchToFit);
    g.setColour(kOutline);
    g.drawRect(getLocalBounds(), 1);
}

void TransportHeader::resized() {
    timeLocation.setBounds(193, 5, 100, 24);
    returnButton.setBounds(303, 6, 35, 22);
    playButton.setBounds(340, 6, 35, 22);
    loopButton.setBounds(377, 6, 35, 22);
}

void TransportHeader::projectChanged() {
    auto& transport = project.getTransport();
    setEnabled(project.getPlayback().hasTracks());
    playButton.setToggleState(transport.isPlaying(), juce::dontSendNotification);
    loopButton.setToggleState(project.looping, juce::dontSendNotification);

    if (!transport.hasStreamFinished() || transport.isPlaying()) {
        // Playback is running or has not ended, so the next ending will be handled again.
        endHandled = false;
        return;
    }
    if (endHandled)
        return;
    endHandled = true;
    // A selection starting at 12.5 rewinds to 12.5; a start of zero or below rewinds to 0.
    project.setPosition(project.selectionStart > 0.0f ? static_cast<double>(project.selectionStart) : 0.0);
    if (project.looping)
        project.play();
}

void TransportHeader::buttonClicked(juce::Button* button) {
    if (button == &returnButton) {
        // Read before stop(), which would otherwise hide that playback has to resume after the
        // move.
        const bool wasPlaying = project.getTransport().isPlaying();
        project.stop();
        project.setPosition(-1.0); // the selection's start, or the beginning
        if (wasPlaying)
            project.play();
    } else if (button == &playButton) {
        if (project.getTransport().isPlaying())
            project.stop();
        else
            project.play();
    } else if (button == &loopButton) {
        project.looping = !project.looping;
        project.markModified();
    }
}
