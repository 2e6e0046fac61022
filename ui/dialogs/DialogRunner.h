#pragma once

#include "ui/dialogs/DialogComponent.h"
#include "ui/dialogs/DialogText.h"
#include "ui/dialogs/ExportWavComponent.h"

#include <optional>

// How a dialog component is put in its modal window.
struct DialogWindowOptions {
    DialogText title; // an empty title for the status dialog
    juce::Colour background = juce::Colour(0xffefefef);
    juce::Component* centreAround = nullptr; // nullptr: the screen's centre
    bool escapeKeyCloses = true;
    bool nativeTitleBar = true;
    bool resizable = false;
};

// What a file chooser asks for.
enum class FileChoice {
    openFile,     // an existing file
    chooseFolder, // a folder (it need not exist yet)
    saveFile,     // a file to write, with a warning before an existing one is overwritten
};

struct FileChooserOptions {
    DialogText title;
    juce::File start;      // the folder it opens in, or for saving the proposed file
    juce::String patterns; // "*.wav;*.mp3"; empty: every file
};

// The one seam through which the application's flows ask the user something: a dialog component
// in a modal window, or one of the framework's alert boxes. JuceDialogRunner shows them;
// ScriptedDialogRunner answers them from a script in tests.
class DialogRunner {
public:
    virtual ~DialogRunner() = default;

    // Shows the component modally and returns its result; a window closed by its close button or
    // the escape key gives 0. The component stays the caller's.
    virtual int run(DialogComponent& content, const DialogWindowOptions& options) = 0;

    // The framework's alert box with one button.
    virtual void showMessage(juce::MessageBoxIconType icon, const DialogText& title, const DialogText& message,
                             const juce::String& buttonText, juce::Component* centreAround) = 0;

    // The framework's alert box with two buttons: true for the first, false for the second (or
    // when it is closed otherwise).
    virtual bool askOkCancel(juce::MessageBoxIconType icon, const DialogText& title, const DialogText& message,
                             const juce::String& firstButton, const juce::String& secondButton,
                             juce::Component* centreAround) = 0;

    // The framework's file chooser, run to its end: the chosen file or folder, or nothing when the
    // user cancelled.
    virtual std::optional<juce::File> chooseFile(FileChoice choice, const FileChooserOptions& options) = 0;
};

// The flows' dialogs, each in the window it is shown in.

// The status dialog in a window with no title, closed by the escape key: 1 for the main button,
// 0 otherwise.
int showStatusDialog(DialogRunner& runner, const DialogText& title, const DialogText& message,
                     const juce::String& mainButton, bool withCancel, juce::Component* centreAround = nullptr);

// The unsaved-changes question ("Save before closing?", not closed by the escape key):
// SaveConfirmDialog's 1 Save, 2 Don't Save, 0 Cancel.
int askSaveBeforeClosing(DialogRunner& runner, const juce::String& projectName, juce::Component* centreAround);

// "About VARNU STEMS", closed by the escape key.
void showAbout(DialogRunner& runner, juce::Component* centreAround);

// The conversion notice ("Conversion Needed"): whether "Do not show this message again" was on
// when it closed, however it closed.
bool showImportNotice(DialogRunner& runner, juce::Component* centreAround);

// "Export to WAV", not closed by the escape key: the choices when "Export..." was pressed.
std::optional<ExportWavComponent::Choices>
askExportChoices(DialogRunner& runner, const ExportWavComponent::Start& start, juce::Component* centreAround);

// The first start's analytics question: true for "Share Usage Information".
bool askAnalyticsConsent(DialogRunner& runner, juce::Component* centreAround = nullptr);
