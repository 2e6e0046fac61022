#pragma once

#include "ui/dialogs/DialogRunner.h"

#include <deque>
#include <stdexcept>
#include <vector>

// Answers dialogs from a script, for tests of the flows that ask the user. Each dialog takes the
// next answer: a result code (as if the window ended with it, e.g. 0 for the escape key) or
// presses of buttons by their shown text, made on the real buttons of the real component, so the
// component's own result mapping is what answers. Everything shown is recorded.
//
// A dialog with no answer left, a press of a button that is not shown or not enabled, or presses
// that leave the dialog open, throw ScriptedDialogRunner::ScriptError.
class ScriptedDialogRunner : public DialogRunner {
public:
    struct ScriptError : std::logic_error {
        using std::logic_error::logic_error;
    };

    struct Answer {
        std::optional<int> result;
        std::vector<juce::String> presses;
        std::optional<juce::File> file = std::nullopt; // a file chooser's choice
    };
    // The window ends with this code without a button being pressed.
    static Answer closing(int result) { return {result, {}, std::nullopt}; }
    // Presses these buttons (or toggles, by the text shown beside them) in order; the last one
    // must end the dialog.
    static Answer pressing(std::vector<juce::String> buttonTexts) {
        return {std::nullopt, std::move(buttonTexts), std::nullopt};
    }
    static Answer pressing(const juce::String& buttonText) { return pressing(std::vector<juce::String>{buttonText}); }
    // A file chooser ends with this file or folder; closing(0) cancels one.
    static Answer choosing(const juce::File& file) { return {std::nullopt, {}, file}; }

    enum class Kind { dialog, message, okCancel, fileChooser };
    struct Shown {
        Kind kind = Kind::dialog;
        juce::String title;
        DialogWindowOptions options; // for dialogs
        juce::String componentType;  // the dialog component's class, for dialogs
        juce::StringArray texts;     // labels (and an alert's message), in order
        juce::StringArray buttons;   // shown buttons' texts, in order
        juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon;
        juce::Component* centreAround = nullptr;
        int result = 0;
        // For file choosers.
        FileChoice choice = FileChoice::openFile;
        juce::File start;
        juce::String patterns;
        std::optional<juce::File> chosen;
    };

    ScriptedDialogRunner& then(Answer answer);
    bool finished() const { return answers.empty(); }
    const std::vector<Shown>& shown() const { return record; }

    int run(DialogComponent& content, const DialogWindowOptions& options) override;
    void showMessage(juce::MessageBoxIconType icon, const DialogText& title, const DialogText& message,
                     const juce::String& buttonText, juce::Component* centreAround) override;
    bool askOkCancel(juce::MessageBoxIconType icon, const DialogText& title, const DialogText& message,
                     const juce::String& firstButton, const juce::String& secondButton,
                     juce::Component* centreAround) override;
    std::optional<juce::File> chooseFile(FileChoice choice, const FileChooserOptions& options) override;

    // The shown texts and buttons of a component tree, as recorded.
    static void collectTexts(juce::Component& root, juce::StringArray& texts, juce::StringArray& buttons);

private:
    Answer nextAnswer(const juce::String& what);
    int answerAlert(const Answer& answer, const juce::StringArray& buttons, const juce::String& title);

    std::deque<Answer> answers;
    std::vector<Shown> record;
};
