#pragma once

#include "ui/dialogs/DialogComponent.h"
#include "ui/dialogs/DialogText.h"

#include <memory>

// The unsaved-changes question when a project closes: 1 "Save", 2 "Don't Save", 0 "Cancel".
// 550 by 150. A project name too long for the title's two lines is shortened in its middle.
class SaveConfirmDialog : public DialogComponent, private juce::Button::Listener {
public:
    enum Result { cancelled = 0, save = 1, dontSave = 2 };

    // projectName: "Untitled" for a project never saved, else its folder's name (from outside:
    // a folder may be called anything).
    explicit SaveConfirmDialog(const juce::String& projectName);
    ~SaveConfirmDialog() override;

    void paint(juce::Graphics& g) override;

    juce::Label& titleLabel() { return *title; }
    juce::Label& messageLabel() { return *message; }

private:
    void buttonClicked(juce::Button* button) override;

    std::unique_ptr<juce::Label> message;
    juce::TextButton dontSaveButton, cancelButton, saveButton;
    std::unique_ptr<juce::Label> title;
    std::unique_ptr<juce::Drawable> logo;
};
