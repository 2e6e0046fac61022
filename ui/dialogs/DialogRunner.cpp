/*
 * Builds each dialog as a local object, hands it to the runner with its window options, and turns
 * the outcome into an answer for the caller. The runner's call returns only when the dialog has
 * ended, and the component is still alive then, so its controls can be read afterwards. The
 * analytics question has no component of its own and goes through the runner's two-button alert
 * box instead.
 */
#include "ui/dialogs/DialogRunner.h"

#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/ImportConfirmDialog.h"
#include "ui/dialogs/SaveConfirmDialog.h"
#include "ui/dialogs/StatusDialog.h"

int showStatusDialog(DialogRunner& runner, const DialogText& title, const DialogText& message,
                     const juce::String& mainButton, bool withCancel, juce::Component* centreAround) {
    StatusDialog dialog(title, message, mainButton, withCancel);
    DialogWindowOptions options;
    options.centreAround = centreAround;
    // Anything but the main button's 1 becomes 0, including a window closed without a button. The
    // title stays empty in the options because the dialog shows it itself.
    return runner.run(dialog, options) == 1 ? 1 : 0;
}

int askSaveBeforeClosing(DialogRunner& runner, const juce::String& projectName, juce::Component* centreAround) {
    SaveConfirmDialog dialog(projectName);
    DialogWindowOptions options;
    options.title = DialogText::own("Save before closing?");
    options.centreAround = centreAround;
    options.escapeKeyCloses = false;
    const int result = runner.run(dialog, options);
    // Only an explicit Save or Don't Save passes through. A closed window gives 0, and an
    // unexpected value such as 5 also ends as cancelled, so no stray result can discard the
    // project's changes.
    return result == SaveConfirmDialog::save || result == SaveConfirmDialog::dontSave ? result
                                                                                      : SaveConfirmDialog::cancelled;
}

void showAbout(DialogRunner& runner, juce::Component* centreAround) {
    AboutDialog dialog;
    DialogWindowOptions options;
    options.title = DialogText::own("About VARNU STEMS");
    options.centreAround = centreAround;
    runner.run(dialog, options);
}

bool showImportNotice(DialogRunner& runner, juce::Component* centreAround) {
    ImportConfirmDialog dialog;
    DialogWindowOptions options;
    options.title = DialogText::own("Conversion Needed");
    options.centreAround = centreAround;
    runner.run(dialog, options);
    // The run's result is ignored on purpose: the answer is the state the dialog holds once it has
    // closed.
    return dialog.doNotShowAgain();
}

std::optional<ExportWavComponent::Choices>
askExportChoices(DialogRunner& runner, const ExportWavComponent::Start& start, juce::Component* centreAround) {
    ExportWavComponent dialog(start);
    DialogWindowOptions options;
    options.title = DialogText::own("Export to WAV");
    options.background = juce::Colour(0xffe6e6e6);
    options.centreAround = centreAround;
    options.escapeKeyCloses = false;
    // Only the 1 that the Export button passes to finish() counts; Cancel and a closed window both
    // give no choices.
    if (runner.run(dialog, options) != 1)
        return std::nullopt;
    return dialog.choices();
}

bool askAnalyticsConsent(DialogRunner& runner, juce::Component* centreAround) {
    return runner.askOkCancel(juce::MessageBoxIconType::QuestionIcon, DialogText::own("Usage and Analytics"),
                              DialogText::own("To help improve VARNU STEMS, you can anonymously share app analytics, "
                                              "diagnostic, and usage information with Tolvane."),
                              "Share Usage Information", "Don't Share", centreAround);
}
