/*
 * Plays the user's part in dialogs from a queue of answers, taken from the front, one for each
 * dialog. For a component, run() notes what is shown, then clicks its real buttons through the
 * message loop and waits for the code the component reports; alerts and file choosers are answered
 * without any window. An answer that does not suit its dialog throws, and a dialog enters the
 * record only after it was answered properly, so a failed one is consumed from the queue but not
 * recorded.
 */
#include "ui/dialogs/ScriptedDialogRunner.h"

#include <memory>
#include <typeinfo>

namespace {

// A button's shown text: its own, or for a toggle drawn without text, its name (the text beside
// it).
juce::String shownText(const juce::Button& button) {
    return button.getButtonText().isNotEmpty() ? button.getButtonText() : button.getName();
}

// Searches depth first in child order and returns the first match, so of two buttons with the same
// text the earlier one is pressed. A hidden component is skipped with everything inside it.
juce::Button* findButton(juce::Component& root, const juce::String& text) {
    for (auto* child : root.getChildren()) {
        if (!child->isVisible())
            continue;
        if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && shownText(*button) == text)
            return button;
        if (auto* found = findButton(*child, text))
            return found;
    }
    return nullptr;
}

// Names a dialog in error messages; the fallback stands in when there is no title.
juce::String describe(const DialogText& title, const juce::String& fallback) {
    const auto text = title.plainText();
    return "'" + (text.isNotEmpty() ? text : fallback) + "'";
}

} // namespace

ScriptedDialogRunner& ScriptedDialogRunner::then(Answer answer) {
    answers.push_back(std::move(answer));
    return *this;
}

// Removes the answer before its kind is checked, so the callers have to reject one that does not
// fit.
ScriptedDialogRunner::Answer ScriptedDialogRunner::nextAnswer(const juce::String& what) {
    if (answers.empty())
        throw ScriptError(("no scripted answer left for the dialog " + what).toStdString());
    Answer answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

void ScriptedDialogRunner::collectTexts(juce::Component& root, juce::StringArray& texts, juce::StringArray& buttons) {
    for (auto* child : root.getChildren()) {
        if (!child->isVisible())
            continue;
        if (auto* label = dynamic_cast<juce::Label*>(child))
            texts.add(label->getText());
        else if (auto* button = dynamic_cast<juce::Button*>(child))
            buttons.add(shownText(*button));
        // Labels and buttons are searched as well, since they are components that can have
        // children of their own.
        collectTexts(*child, texts, buttons);
    }
}

int ScriptedDialogRunner::run(DialogComponent& content, const DialogWindowOptions& options) {
    Shown shownDialog;
    shownDialog.kind = Kind::dialog;
    shownDialog.title = options.title.plainText();
    shownDialog.options = options;
    // The dynamic type of the component. The spelling of the name depends on the compiler, so it
    // may not read like the class name.
    shownDialog.componentType = typeid(content).name();
    shownDialog.centreAround = options.centreAround;
    // Taken before any press, so the record shows the dialog as it opened and not as the presses
    // left it.
    collectTexts(content, shownDialog.texts, shownDialog.buttons);

    const Answer answer = nextAnswer(describe(options.title, shownDialog.texts.joinIntoString(" / ")));
    if (answer.file)
        throw ScriptError(("a file was given as the answer to the dialog " + shownDialog.title).toStdString());
    std::optional<int> result;
    // The first code wins; a later one from the same dialog is ignored.
    content.setResultHandler([&result](int code) {
        if (!result)
            result = code;
    });
    // The handler refers to the local result, so it must be gone before this method is left. A
    // destructor does that for the throws below as well as for the normal return.
    struct Restore {
        DialogComponent& c;
        ~Restore() { c.setResultHandler(nullptr); }
    } restore{content};

    for (const auto& text : answer.presses) {
        // Checked before each press, so a script with presses left over after the dialog has ended
        // fails.
        if (result)
            throw ScriptError(("the dialog ended before '" + text + "' was pressed").toStdString());
        // Looked up afresh each time, because an earlier press may have changed which buttons are
        // shown or enabled.
        auto* button = findButton(content, text);
        if (button == nullptr || !button->isEnabled())
            throw ScriptError(("no enabled button '" + text + "' is shown").toStdString());
        // The press a user makes: the button's own click handling, delivered by the message loop.
        // Messages arrive in order, so once the marker posted after it has run, so has the click.
        button->triggerClick();
        // Shared with the posted message, which after a timeout may still run when this call has
        // already ended.
        auto delivered = std::make_shared<bool>(false);
        juce::MessageManager::callAsync([delivered] { *delivered = true; });
        // Each turn runs the message loop for about 5 ms, so a press that is not delivered is
        // given up after 1000 turns, roughly 5 seconds, instead of hanging the test.
        for (int waited = 0; !*delivered && waited < 5000; waited += 5)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        if (!*delivered)
            throw ScriptError(("the press of '" + text + "' was never delivered").toStdString());
    }
    // An answer made by closing() has no presses, so the loop above did nothing and its code is
    // the result.
    if (answer.result)
        result = answer.result;
    if (!result)
        throw ScriptError("the scripted presses left the dialog open");
    shownDialog.result = *result;
    record.push_back(shownDialog);
    return *result;
}

// Returns a given code as it is, or else the position of the pressed button: with "OK" and
// "Cancel", pressing "Cancel" gives 1.
int ScriptedDialogRunner::answerAlert(const Answer& answer, const juce::StringArray& buttons,
                                      const juce::String& title) {
    if (answer.file)
        throw ScriptError(("a file was given as the answer to the alert box " + title).toStdString());
    if (answer.result)
        return *answer.result;
    if (answer.presses.size() != 1)
        throw ScriptError(("an alert box takes exactly one press: " + title).toStdString());
    const int index = buttons.indexOf(answer.presses.front());
    if (index < 0)
        throw ScriptError(("the alert box " + title + " has no button '" + answer.presses.front() + "'").toStdString());
    return index;
}

void ScriptedDialogRunner::showMessage(juce::MessageBoxIconType icon, const DialogText& title,
                                       const DialogText& message, const juce::String& buttonText,
                                       juce::Component* centreAround) {
    Shown alert;
    alert.kind = Kind::message;
    alert.title = title.plainText();
    alert.texts.add(message.plainText());
    // Recorded translated, so a script has to press the translated text.
    alert.buttons.add(TRANS(buttonText));
    alert.icon = icon;
    alert.centreAround = centreAround;
    // Called for its checks; the returned value is dropped, as the caller of a message gets no
    // answer.
    answerAlert(nextAnswer(describe(title, alert.texts[0])), alert.buttons, describe(title, alert.texts[0]));
    record.push_back(alert);
}

bool ScriptedDialogRunner::askOkCancel(juce::MessageBoxIconType icon, const DialogText& title,
                                       const DialogText& message, const juce::String& firstButton,
                                       const juce::String& secondButton, juce::Component* centreAround) {
    Shown alert;
    alert.kind = Kind::okCancel;
    alert.title = title.plainText();
    alert.texts.add(message.plainText());
    alert.buttons.add(TRANS(firstButton));
    alert.buttons.add(TRANS(secondButton));
    alert.icon = icon;
    alert.centreAround = centreAround;
    const auto name = describe(title, alert.texts[0]);
    // A code must not go through answerAlert(), because the numbering differs: there 1 is the
    // second button, which means false, while a code of 1 means true.
    const Answer answer = nextAnswer(name);
    // A press of the first button is true; a code answers as the framework's box does (1 true).
    const bool first = answer.result ? *answer.result == 1 : answerAlert(answer, alert.buttons, name) == 0;
    alert.result = first ? 1 : 0;
    record.push_back(alert);
    return first;
}

std::optional<juce::File> ScriptedDialogRunner::chooseFile(FileChoice choice, const FileChooserOptions& options) {
    Shown chooser;
    chooser.kind = Kind::fileChooser;
    chooser.title = options.title.plainText();
    chooser.choice = choice;
    chooser.start = options.start;
    chooser.patterns = options.patterns;
    const Answer answer = nextAnswer(describe(options.title, "file chooser"));
    if (!answer.presses.empty())
        throw ScriptError(("a file chooser takes a file or a cancel, not presses: " + chooser.title).toStdString());
    // After these checks exactly one of file and result is set. Any code, even closing(1), then
    // counts as a cancel and returns nothing.
    if (answer.file && answer.result)
        throw ScriptError("a file chooser answer is either a file or a result");
    if (!answer.file && !answer.result)
        throw ScriptError(("a dialog answer was given to the file chooser " + chooser.title).toStdString());
    chooser.chosen = answer.file;
    chooser.result = answer.file ? 1 : 0;
    record.push_back(chooser);
    return answer.file;
}
