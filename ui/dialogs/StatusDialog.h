#pragma once

#include "ui/dialogs/DialogComponent.h"
#include "ui/dialogs/DialogText.h"
#include "ui/dialogs/LinkButton.h"

#include <memory>
#include <vector>

// The common report or question: the logo, a title, a message that may carry one link, a main
// button and, when asked for, "Cancel". Result 1 for the main button, 0 for "Cancel".
//
// The message's pieces sit side by side from x 100 at y 56, each as wide as its text. A message
// that does not fit in one row (a line break, or more text than the 472 pixels up to the title's
// right edge) goes on in further rows of 24 pixels, and the dialog grows by as much, its buttons
// moving down with it; a title longer than one line does the same. At its plain size it is 600 by
// 150.
class StatusDialog : public DialogComponent, private juce::Button::Listener {
public:
    // mainButtonText is one of the application's own button texts (translated here).
    StatusDialog(const DialogText& title, const DialogText& message, const juce::String& mainButtonText,
                 bool withCancel);
    ~StatusDialog() override;

    void paint(juce::Graphics& g) override;

    juce::Label& titleLabel() { return *title; }
    // The message's labels and link, in reading order.
    const std::vector<juce::Component*>& messageComponents() const { return messageParts; }
    // The link, or nullptr when the message has none.
    LinkButton* link() const { return linkButton; }
    juce::TextButton& mainButton() { return main; }
    juce::TextButton& cancelButton() { return cancel; }

private:
    void buttonClicked(juce::Button* button) override;
    int layOutMessage(const std::vector<MessagePiece>& pieces, int top);

    std::unique_ptr<juce::Label> title;
    std::vector<std::unique_ptr<juce::Component>> ownedParts;
    std::vector<juce::Component*> messageParts;
    LinkButton* linkButton = nullptr;
    juce::TextButton main, cancel;
    std::unique_ptr<juce::Drawable> logo;
};
