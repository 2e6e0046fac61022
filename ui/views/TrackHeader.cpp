/*
 * Lays out one track's controls and ties them to the project in both directions. User actions
 * arrive through the slider, button and mouse callbacks and go straight to the project's setters.
 * In the other direction projectChanged reads the current track model and sets the controls
 * silently, so that showing a value is never mistaken for the user changing it. The header keeps
 * no copy of gain, pan, mute or solo; what it stores is its kind and which picture the song button
 * shows.
 */
#include "ui/views/TrackHeader.h"

#include "ui/look/Artwork.h"
#include "ui/look/Fonts.h"

namespace {

const juce::Colour kBackground(0xff1e1e1e);
const juce::Colour kOutline(0xff3f3f3f);
const juce::Colour kScale(0xff707070);

// Fixed places in the header's own pixels, chosen for a row 100 high; resized() is empty, so a
// different row size moves nothing. The source button ends at x 148, within the 150-pixel column
// that TrackContainer paints over its headers, while the other controls start at 172 or further
// right.
const juce::Rectangle<int> kSourceArea{26, 34, 122, 32};
const juce::Rectangle<int> kNameArea{172, 42, 82, 16};
const juce::Rectangle<int> kMeterArea{254, 33, 150, 24};
const juce::Rectangle<int> kVolumeArea{240, 13, 177, 18};
const juce::Rectangle<int> kPanArea{247, 64, 93, 18};
const juce::Rectangle<int> kSoloArea{341, 58, 30, 30};
const juce::Rectangle<int> kMuteArea{374, 58, 30, 30};

// The "on" picture serves for normal, hover and pressed alike once the button is toggled on. The
// disabled picture is the same for both toggle states, so a disabled button does not show whether
// it is on.
void setImages(juce::DrawableButton& button, artwork::Picture normal, artwork::Picture over, artwork::Picture down,
               artwork::Picture disabled, artwork::Picture on) {
    using artwork::drawable;
    // These drawables live only until the function returns. That is enough, because DrawableButton
    // makes its own copies of the images it is given.
    const auto normalImage = drawable(normal), overImage = drawable(over), downImage = drawable(down),
               disabledImage = drawable(disabled), onImage = drawable(on);
    button.setImages(normalImage.get(), overImage.get(), downImage.get(), disabledImage.get(), onImage.get(),
                     onImage.get(), onImage.get(), disabledImage.get());
}

// With toggles true, JUCE flips the state before it reports the click, so buttonClicked reads the
// new state. Both focus settings keep a click from taking the keyboard away from whatever had it.
void setUpButton(juce::DrawableButton& button, const juce::String& tooltip, bool toggles) {
    button.setTooltip(tooltip);
    button.setClickingTogglesState(toggles);
    button.setWantsKeyboardFocus(false);
    button.setMouseClickGrabsKeyboardFocus(false);
}

void setUpSlider(juce::Slider& slider, const juce::String& tooltip, double maximum, double skew) {
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange(0.0, maximum);
    slider.setSkewFactor(skew);
    slider.setTooltip(tooltip);
    slider.setWantsKeyboardFocus(false);
    // The dark strip's colours on the default slider drawing.
    slider.setColour(juce::Slider::backgroundColourId, juce::Colour(0xff3f3f3f));
    slider.setColour(juce::Slider::trackColourId, juce::Colour(0xff8a8a8a));
    slider.setColour(juce::Slider::thumbColourId, juce::Colour(0xffdddddd));
}

} // namespace

// The song's header takes the default branch and meters the song as a whole.
int TrackHeader::meterSourceFor(TrackKind kind) {
    switch (kind) {
    case TrackKind::vocals:
        return MeterComponent::vocals;
    case TrackKind::drums:
        return MeterComponent::drums;
    case TrackKind::music:
        return MeterComponent::music;
    default:
        return MeterComponent::song;
    }
}

// The song's header has no name, so its label stays empty.
juce::String TrackHeader::nameFor(TrackKind kind) {
    switch (kind) {
    case TrackKind::vocals:
        return TRANS("VOCALS");
    case TrackKind::drums:
        return TRANS("DRUMS");
    case TrackKind::music:
        return TRANS("MUSIC");
    default:
        return {};
    }
}

TrackHeader::TrackHeader(VarnuProject& p, TrackKind k) : ProjectView(p), kind(k), meter(p, meterSourceFor(k)) {
    setName("TrackHeader");
    setOpaque(true);

    nameLabel.setText(nameFor(kind), juce::dontSendNotification);
    nameLabel.setFont(fonts::arialFont(14.0f, juce::Font::bold));
    nameLabel.setJustificationType(juce::Justification::centredLeft);
    nameLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    nameLabel.setInterceptsMouseClicks(false, false);
    nameLabel.setBounds(kNameArea);
    addAndMakeVisible(nameLabel);

    meter.setBounds(kMeterArea);
    addAndMakeVisible(meter);

    // A skew of 0.5 gives the lower gains more of the travel: the value is 2 times the square of
    // the thumb's relative position. Halfway along the gain is 0.5, and gain 1 lies at about 71
    // percent. Pan has skew 1 and is linear, with its centre 0.5 in the middle.
    setUpSlider(volumeSlider, TRANS("Track Volume"), 2.0, 0.5);
    setUpSlider(panSlider, TRANS("Track Pan"), 1.0, 1.0);
    volumeSlider.setBounds(kVolumeArea);
    panSlider.setBounds(kPanArea);
    for (auto* slider : {&volumeSlider, &panSlider}) {
        slider->addListener(this);
        // Lets mouseDown and mouseDoubleClick see presses made on the sliders, which would
        // otherwise stay with the sliders. False leaves out events from components nested inside
        // them.
        slider->addMouseListener(this, false);
        addAndMakeVisible(*slider);
    }

    using P = artwork::Picture;
    setImages(soloButton, P::soloNormal, P::soloOver, P::soloOver, P::soloDisabled, artwork::soloOn(toInt(kind)));
    setUpButton(soloButton, TRANS("Solo"), true);
    soloButton.setBounds(kSoloArea);
    setImages(muteButton, P::muteNormal, P::muteOver, P::muteOver, P::muteDisabled, P::muteOn);
    setUpButton(muteButton, TRANS("Mute"), true);
    muteButton.setBounds(kMuteArea);
    for (auto* button : {&soloButton, &muteButton}) {
        button->addListener(this);
        addAndMakeVisible(*button);
    }

    // The drums button gets its pictures once, here. The song header's button has none yet,
    // because its face depends on whether tracks are loaded; showSourceImages supplies it.
    if (kind == TrackKind::drums || kind == TrackKind::source) {
        sourceButton = std::make_unique<juce::DrawableButton>("Song", juce::DrawableButton::ImageStretched);
        if (kind == TrackKind::drums)
            setImages(*sourceButton, P::songDrumsNormal, P::songDrumsNormal, P::songDrumsPressed, P::songDrumsNormal,
                      P::songDrumsNormal);
        setUpButton(*sourceButton, {}, false);
        sourceButton->setBounds(kSourceArea);
        sourceButton->addListener(this);
        addAndMakeVisible(*sourceButton);
    }
    // Has to come last: it fills in the controls and gives the song header's button its first
    // face, so the button must already exist.
    projectChanged();
}

// Undoes the constructor's registrations while the controls still exist.
TrackHeader::~TrackHeader() {
    for (auto* slider : {&volumeSlider, &panSlider}) {
        slider->removeMouseListener(this);
        slider->removeListener(this);
    }
    soloButton.removeListener(this);
    muteButton.removeListener(this);
    if (sourceButton != nullptr)
        sourceButton->removeListener(this);
}

const TrackModel* TrackHeader::model() const {
    const Algorithm* current = project.getAlgorithm(project.currentAlgorithm);
    const TrackModel* track = current != nullptr ? current->getTrack(kind) : nullptr;
    // The song's result answers every kind with its one track; that is no separated track's model.
    return track != nullptr && track->kind == kind ? track : nullptr;
}

void TrackHeader::showSourceImages(bool loaded) {
    // Project changes can be frequent, so the pictures are replaced only when the loaded state
    // differs from the one shown. The initial -1 matches neither 0 nor 1, which lets the first
    // call through.
    if (sourceButton == nullptr || kind != TrackKind::source || sourceImagesShown == (loaded ? 1 : 0))
        return;
    sourceImagesShown = loaded ? 1 : 0;
    const auto face = loaded ? artwork::Picture::songLoaded : artwork::Picture::songEmpty;
    // One face for every state: the button looks the same hovered, pressed or disabled.
    setImages(*sourceButton, face, face, face, face, face);
}

void TrackHeader::projectChanged() {
    const bool loaded = project.getPlayback().hasTracks();
    setEnabled(loaded);
    showSourceImages(loaded);
    const TrackModel* track = model();
    // Without dontSendNotification, the setters here and below would call back into the listeners
    // and write the displayed values to the project. That would matter most when there is no
    // model, since the fallbacks are volume 0 and pan 0.5, which are for display only.
    muteButton.setToggleState(track != nullptr && track->muted, juce::dontSendNotification);
    soloButton.setToggleState(project.isSoloed(kind), juce::dontSendNotification);
    volumeSlider.setValue(track != nullptr ? track->gain : 0.0, juce::dontSendNotification);
    panSlider.setValue(track != nullptr ? track->pan : defaultPan, juce::dontSendNotification);
}

void TrackHeader::sliderValueChanged(juce::Slider* slider) {
    // The project limits the value as a project file would store it and hands it to the engine.
    if (slider == &volumeSlider)
        project.setTrackGain(kind, static_cast<float>(volumeSlider.getValue()));
    else if (slider == &panSlider)
        project.setTrackPan(kind, static_cast<float>(panSlider.getValue()));
}

void TrackHeader::buttonClicked(juce::Button* button) {
    if (button == &muteButton) {
        project.setTrackMuted(kind, muteButton.getToggleState());
    } else if (button == &soloButton) {
        project.setSolo(kind, soloButton.getToggleState());
    } else if (button == sourceButton.get()) {
        project.selectAlgorithm(AlgorithmType::source);
    }
}

void TrackHeader::mouseDown(const juce::MouseEvent& e) {
    resetFrom(e, false);
}

// Both presses of a double-click also pass through mouseDown, where they do nothing unless Alt is
// held.
void TrackHeader::mouseDoubleClick(const juce::MouseEvent& e) {
    resetFrom(e, true);
}

// The mouse callbacks also receive presses on the header's own surface; eventComponent tells them
// apart, and anything but the two sliders is ignored. The reset goes to the project and does not
// touch the slider, which takes its value from the model in projectChanged.
void TrackHeader::resetFrom(const juce::MouseEvent& e, bool doubleClick) {
    if (!isEnabled() || !(doubleClick || e.mods.isAltDown()))
        return;
    if (e.eventComponent == &volumeSlider)
        project.setTrackGain(kind, defaultGain);
    else if (e.eventComponent == &panSlider)
        project.setTrackPan(kind, defaultPan);
}

void TrackHeader::paint(juce::Graphics& g) {
    g.fillAll(kBackground);
    g.setColour(kOutline);
    g.drawRect(getLocalBounds(), 1);

    const auto pan = kPanArea;
    g.setColour(kScale);
    // 247 + 46 - 0.5 gives 292.5, the middle of a pixel column, so the one-pixel centre mark stays
    // sharp. It runs from y 68 to 73, and the pan slider, being a child, is drawn over it.
    const float centre = static_cast<float>(pan.getX() + pan.getWidth() / 2) - 0.5f;
    g.drawLine(centre, static_cast<float>(pan.getY() + 4), centre,
               static_cast<float>(pan.getY() + pan.getHeight() / 2));
    g.setFont(fonts::arialFont(9.0f));
    const int leftW = std::min(pan.getWidth(), 10);
    // R gets only what L leaves over, so the letters cannot overlap in a narrow area. At the
    // present width of 93 both get 10 pixels: L from 247 and R from 330.
    const int rightW = std::min(pan.getWidth() - leftW, 10);
    g.drawText("L", pan.getX(), pan.getY(), leftW, pan.getHeight(), juce::Justification::centred, false);
    g.drawText("R", pan.getRight() - rightW, pan.getY(), rightW, pan.getHeight(), juce::Justification::centred, false);
}
