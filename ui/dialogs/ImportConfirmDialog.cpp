/*
 * Lays out a fixed-size notice and reports how the user left it. The toggle is drawn without text;
 * its wording sits in a separate label, whose clicks mouseUp() passes on to the toggle. The button
 * ends the dialog through finish(), while the toggle's state is read on its own through
 * doNotShowAgain().
 */
#include "ui/dialogs/ImportConfirmDialog.h"

#include "ui/dialogs/DialogLayout.h"
#include "ui/look/Artwork.h"
#include "ui/look/Fonts.h"

ImportConfirmDialog::ImportConfirmDialog() : continueButton(TRANS("Continue")), icon(artwork::conversionIcon()) {
    heading =
        dialoglayout::makeLabel(TRANS("File format conversion necessary"), fonts::arialFont(16.0f, juce::Font::bold));
    heading->setBounds(104, 21, 375, 24);
    explanation =
        dialoglayout::makeLabel(TRANS("Your file will be converted to .wav upon import."), fonts::arialFont(13.0f));
    explanation->setBounds(103, 47, 375, 24);
    const juce::String toggleText = TRANS("Do not show this message again");
    toggleLabel = dialoglayout::makeLabel(toggleText, fonts::arialFont(13.0f));
    toggleLabel->setBounds(127, 77, 351, 24);
    // A click on the toggle's text works the toggle, as it would on a toggle with its own text.
    toggleLabel->addMouseListener(this, false);
    for (auto* label : {heading.get(), explanation.get(), toggleLabel.get()})
        addAndMakeVisible(*label);

    // The name is not drawn, but ScriptedDialogRunner finds a toggle without text by its name, so
    // it has to equal the label's text.
    toggle.setName(toggleText);
    toggle.setBounds(103, 77, 24, 24);
    addAndMakeVisible(toggle);

    dialoglayout::styleButton(continueButton, juce::Colour(0xffb0b0b0));
    continueButton.setBounds(376, 104, 100, 24);
    continueButton.addListener(this);
    addAndMakeVisible(continueButton);

    setSize(500, 150);
}

ImportConfirmDialog::~ImportConfirmDialog() {
    continueButton.removeListener(this);
    toggleLabel->removeMouseListener(this);
}

void ImportConfirmDialog::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xffefefef));
    dialoglayout::drawLogo(g, icon.get(), {24, 30, 64, 64});
}

void ImportConfirmDialog::mouseUp(const juce::MouseEvent& event) {
    // The release must fall inside the label, so dragging off it before letting go leaves the
    // toggle alone. The dialog's own clicks arrive here too, and the first test drops them.
    if (event.eventComponent == toggleLabel.get() && toggleLabel->getLocalBounds().contains(event.getPosition()))
        toggle.setToggleState(!toggle.getToggleState(), juce::sendNotification);
}

void ImportConfirmDialog::buttonClicked(juce::Button* button) {
    if (button == &continueButton)
        finish(1);
}
