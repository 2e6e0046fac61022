#pragma once

#include "ui/dialogs/DialogRunner.h"

// Shows the dialogs in JUCE's modal dialog windows and alert boxes, running a modal loop on the
// message thread until they end.
class JuceDialogRunner : public DialogRunner {
public:
    int run(DialogComponent& content, const DialogWindowOptions& options) override;
    void showMessage(juce::MessageBoxIconType icon, const DialogText& title, const DialogText& message,
                     const juce::String& buttonText, juce::Component* centreAround) override;
    bool askOkCancel(juce::MessageBoxIconType icon, const DialogText& title, const DialogText& message,
                     const juce::String& firstButton, const juce::String& secondButton,
                     juce::Component* centreAround) override;
    std::optional<juce::File> chooseFile(FileChoice choice, const FileChooserOptions& options) override;
};
