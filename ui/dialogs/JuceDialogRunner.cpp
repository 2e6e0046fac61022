/*
 * Turns each request into a blocking call to a JUCE window and returns the user's answer. For a
 * dialog, run() puts the caller's component in a window and installs a result handler on it, so
 * that a code the component reports ends the modal loop and becomes the return value. The other
 * methods hand plain text to JUCE's own boxes and choosers, and no state is kept between calls.
 */
#include "ui/dialogs/JuceDialogRunner.h"

#include <memory>

int JuceDialogRunner::run(DialogComponent& content, const DialogWindowOptions& options) {
    juce::DialogWindow::LaunchOptions launch;
    launch.dialogTitle = options.title.plainText();
    launch.dialogBackgroundColour = options.background;
    launch.content.setNonOwned(&content);
    launch.componentToCentreAround = options.centreAround;
    launch.escapeKeyTriggersCloseButton = options.escapeKeyCloses;
    launch.useNativeTitleBar = options.nativeTitleBar;
    launch.resizable = options.resizable;

    // The window is ours and goes before this returns; the content stays the caller's.
    std::unique_ptr<juce::DialogWindow> window(launch.create());
    juce::Component::SafePointer<juce::DialogWindow> shown(window.get());
    content.setResultHandler([shown](int result) {
        if (shown != nullptr)
            shown->exitModalState(result);
    });
    // Blocks here while messages are still dispatched. The value is the code the handler gave to
    // exitModalState(), or the window's own when it is closed another way.
    const int result = window->runModalLoop();
    // The component can outlive the window, so it loses its handler and is detached before the
    // window is deleted.
    content.setResultHandler(nullptr);
    window->clearContentComponent();
    return result;
}

void JuceDialogRunner::showMessage(juce::MessageBoxIconType icon, const DialogText& title, const DialogText& message,
                                   const juce::String& buttonText, juce::Component* centreAround) {
    juce::AlertWindow::showMessageBox(icon, title.plainText(), message.plainText(), TRANS(buttonText), centreAround);
}

bool JuceDialogRunner::askOkCancel(juce::MessageBoxIconType icon, const DialogText& title, const DialogText& message,
                                   const juce::String& firstButton, const juce::String& secondButton,
                                   juce::Component* centreAround) {
    return juce::AlertWindow::showOkCancelBox(icon, title.plainText(), message.plainText(), TRANS(firstButton),
                                              TRANS(secondButton), centreAround, nullptr);
}

std::optional<juce::File> JuceDialogRunner::chooseFile(FileChoice choice, const FileChooserOptions& options) {
    // The native chooser (zenity or kdialog where installed, JUCE's own otherwise), run
    // synchronously: the flows go on with the answer.
    juce::FileChooser chooser(options.title.plainText(), options.start, options.patterns, true);
    bool chosen = false;
    switch (choice) {
    case FileChoice::openFile:
        chosen = chooser.browseForFileToOpen();
        break;
    case FileChoice::chooseFolder:
        chosen = chooser.browseForDirectory();
        break;
    case FileChoice::saveFile:
        // True makes the chooser warn before an existing file is overwritten.
        chosen = chooser.browseForFileToSave(true);
        break;
    }
    // An empty File counts as no choice, so a returned value holds a path.
    if (!chosen || chooser.getResult() == juce::File())
        return std::nullopt;
    return chooser.getResult();
}
