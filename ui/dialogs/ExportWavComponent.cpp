/*
 * Lets the user pick which sources to export and whether to take the selection or the entire
 * track. The constructor sets the toggles from the given start state, clicks on a toggle or its
 * label change them, and choices() reads them back. The toggles are the only store of the answer,
 * so choices() must be called while the component still exists, as askExportChoices does after a
 * result of 1.
 */
#include "ui/dialogs/ExportWavComponent.h"

#include "ui/dialogs/DialogLayout.h"
#include "ui/look/Fonts.h"

namespace {
// Indexes into toggles and toggleLabels, and also the order of the name and row tables in the
// constructor. All of them must change together.
enum { drums, music, vocals, mix, selection, entireTrack };
constexpr int durationGroup = 1;
} // namespace

ExportWavComponent::ExportWavComponent(const Start& start)
    : cancelButton(TRANS("Cancel")), exportButton(TRANS("Export...")) {
    const juce::Font font = fonts::arialFont(15.0f);
    sourcesLabel = dialoglayout::makeLabel(TRANS("Sources:"), font);
    sourcesLabel->setBounds(23, 24, 150, 24);
    durationLabel = dialoglayout::makeLabel(TRANS("Duration:"), font);
    durationLabel->setBounds(23, 176, 150, 24);
    addAndMakeVisible(*sourcesLabel);
    addAndMakeVisible(*durationLabel);

    // Entry 4, for example, is "Selection" at row 205, below the Duration heading at 176.
    const char* names[] = {"Drums", "Music", "Vocals", "Mix", "Selection", "Entire track"};
    const int rows[] = {50, 75, 100, 125, 205, 230};
    for (size_t i = 0; i < toggles.size(); ++i) {
        const juce::String text = TRANS(names[i]);
        toggles[i] = std::make_unique<juce::ToggleButton>();
        toggles[i]->setName(text);
        // The toggle is just the box, ending at 24 + 25 = 49, where its separate label begins.
        toggles[i]->setBounds(24, rows[i], 25, 24);
        addAndMakeVisible(*toggles[i]);
        toggleLabels[i] = dialoglayout::makeLabel(text, font);
        toggleLabels[i]->setBounds(49, rows[i], 125, 24);
        // A click on a toggle's text works the toggle.
        toggleLabels[i]->addMouseListener(this, false);
        addAndMakeVisible(*toggleLabels[i]);
    }
    // The shared group id makes turning one of these two on turn the other off.
    toggles[selection]->setRadioGroupId(durationGroup);
    toggles[entireTrack]->setRadioGroupId(durationGroup);

    // Each stem starts on unless it is muted, while the mix starts on whatever the mutes are.
    toggles[drums]->setToggleState(!start.drumsMuted, juce::dontSendNotification);
    toggles[music]->setToggleState(!start.musicMuted, juce::dontSendNotification);
    toggles[vocals]->setToggleState(!start.vocalsMuted, juce::dontSendNotification);
    toggles[mix]->setToggleState(true, juce::dontSendNotification);
    // A range from 2 to 5 is a selection, so Selection starts on. An empty one, from 3 to 3,
    // disables Selection and its label and starts with Entire track, so one of the two is on
    // either way.
    const bool hasSelection = start.selectionStart < start.selectionEnd;
    toggles[selection]->setEnabled(hasSelection);
    toggleLabels[selection]->setEnabled(hasSelection);
    toggles[selection]->setToggleState(hasSelection, juce::dontSendNotification);
    toggles[entireTrack]->setToggleState(!hasSelection, juce::dontSendNotification);

    for (auto* button : {&cancelButton, &exportButton}) {
        dialoglayout::styleButton(*button, juce::Colour(0xffd0d0d0));
        button->addListener(this);
        addAndMakeVisible(*button);
    }
    cancelButton.setBounds(24, 280, 96, 24);
    exportButton.setBounds(128, 280, 96, 24);

    setSize(250, 350);
}

ExportWavComponent::~ExportWavComponent() {
    cancelButton.removeListener(this);
    exportButton.removeListener(this);
    for (auto& label : toggleLabels)
        label->removeMouseListener(this);
}

// The entire track needs no field of its own: it is meant whenever the selection value is false.
ExportWavComponent::Choices ExportWavComponent::choices() const {
    return {toggles[drums]->getToggleState(), toggles[music]->getToggleState(), toggles[vocals]->getToggleState(),
            toggles[mix]->getToggleState(), toggles[selection]->getToggleState()};
}

// The same colour that askExportChoices gives the window's background; change both together.
void ExportWavComponent::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xffe6e6e6));
}

// Receives the labels' mouse events through the listener set in the constructor. The position is
// relative to the label, so dragging off it before release changes nothing, as with a button. A
// disabled toggle ignores its label too, which keeps Selection off when there is no range.
void ExportWavComponent::mouseUp(const juce::MouseEvent& event) {
    for (size_t i = 0; i < toggleLabels.size(); ++i) {
        if (event.eventComponent != toggleLabels[i].get() ||
            !toggleLabels[i]->getLocalBounds().contains(event.getPosition()) || !toggles[i]->isEnabled())
            continue;
        // A radio toggle is only ever turned on by a click, as its own button would be.
        if (toggles[i]->getRadioGroupId() != 0)
            toggles[i]->setToggleState(true, juce::sendNotification);
        else
            toggles[i]->setToggleState(!toggles[i]->getToggleState(), juce::sendNotification);
    }
}

// Neither button touches the toggles; the result alone tells the caller whether to read them.
void ExportWavComponent::buttonClicked(juce::Button* button) {
    if (button == &exportButton)
        finish(1);
    else if (button == &cancelButton)
        finish(0);
}
