#pragma once

#include "ui/dialogs/DialogComponent.h"

#include <memory>

// The notice that a song will be converted to WAV on import. 500 by 150; "Continue" ends it with
// 1. It reports its "Do not show this message again" toggle; the caller stores the setting, which
// it does however the dialog was closed.
class ImportConfirmDialog : public DialogComponent, private juce::Button::Listener {
public:
    ImportConfirmDialog();
    ~ImportConfirmDialog() override;

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& event) override;

    bool doNotShowAgain() const { return toggle.getToggleState(); }

private:
    void buttonClicked(juce::Button* button) override;

    std::unique_ptr<juce::Label> heading, explanation, toggleLabel;
    juce::ToggleButton toggle;
    juce::TextButton continueButton;
    std::unique_ptr<juce::Drawable> icon;
};
