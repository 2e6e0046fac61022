/*
 * Follows keyboard shortcuts from the editor window to the settings and back into a newly started
 * main window. The command opens the editor in a dialog window of its own and returns while it is
 * open, so the tests find it among the desktop's components. Closing that window, or the main
 * window under it, stores the keys as differences from the defaults. `restart` then shows what a
 * new start makes of them. The last test uses no main window behaviour beyond the key mappings and
 * checks when the capture window takes the focus.
 */
#include "AppTestSupport.h"
#include "ShortcutTestSupport.h"
#include "TestEnvironment.h"
#include "UiTestSupport.h"

#include "app/Commands.h"
#include "app/MainWindow.h"

#include <service/TokenStore.h>
#include <settings/SettingsKeys.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using shortcuttest::KeyScriptRunner;
using shortcuttest::plainK;

class ShortcutEditorWindow : public apptest::WindowTest<KeyScriptRunner> {
protected:
    // The stored shortcuts are removed before the window opens, because a window takes its keys
    // from the settings when it starts. Keys stored by an earlier test would otherwise count as
    // changes here.
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        settings().removeValue(settings::userShortcuts);
        openWindow();
    }

    // A quit and a new start, the settings read again from the file.
    void restart() {
        // The order matters: destroying the window closes an open editor, which stores its keys,
        // and only then may the settings files be closed. Pointers to the old window's editor are
        // invalid afterwards.
        window.reset();
        store->closeFiles();
        openWindow();
    }

    // Asks the current window each time, since the mappings belong to its command manager and a
    // restart replaces both.
    juce::KeyPressMappingSet& mappings() { return *window->getCommandManager().getKeyMappings(); }
    juce::Array<juce::KeyPress> keysOf(int id) { return mappings().getKeyPressesAssignedToCommand(id); }

    // The editor the "Edit shortcuts..." command opened, in its window.
    ShortcutEditorComponent* shownEditor() {
        // Other windows are on the desktop too, so both the window's type and its content's type
        // are checked. The result is null when no editor is open, and otherwise belongs to its
        // dialog window.
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* dialog = dynamic_cast<juce::DialogWindow*>(juce::Desktop::getInstance().getComponent(i)))
                if (auto* editor = dynamic_cast<ShortcutEditorComponent*>(dialog->getContentComponent()))
                    return editor;
        return nullptr;
    }
};

TEST_F(ShortcutEditorWindow, ListsTheFourCategoriesWithoutHiddenCommands) {
    window->getCommandManager().invokeDirectly(commands::editShortcuts, false);
    auto* editor = shownEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 500);
    EXPECT_EQ(editor->getHeight(), 700);
    std::vector<juce::String> categories;
    for (const auto& category : editor->list().categories())
        categories.push_back(category->getCategory());
    EXPECT_EQ(categories, (std::vector<juce::String>{"File", "View", "Options", "Playback"}));
    // Compares two yes-or-no values, so it fails in both directions: for a hidden command that is
    // listed and for an ordinary one that is missing.
    for (const auto& command : commands::table())
        EXPECT_EQ(editor->list().findCommand(command.id) == nullptr, command.hiddenFromKeyEditor) << command.shortName;
    // Hidden, yet its key still works.
    EXPECT_EQ(mappings().findCommandForKeyPress(juce::KeyPress('W', juce::ModifierKeys::commandModifier, 0)),
              commands::closeWindow);
}

TEST_F(ShortcutEditorWindow, KeysChangedInTheEditorComeBackAfterARestart) {
    window->getCommandManager().invokeDirectly(commands::editShortcuts, false);
    auto* editor = shownEditor();
    ASSERT_NE(editor, nullptr);
    // The answers are used in the order in which they are queued: the key is typed into the
    // capture dialog first and then OK accepts it.
    dialogs.typing({plainK}).then(KeyScriptRunner::pressing("OK"));
    {
        // The editor's own menu, answered with the keyboard.
        apptest::MenuAnswer answer("Add a new shortcut");
        // The menu opens inside this call, so `answer` has to exist already. The block ends its
        // life before the next step.
        editor->list().findCommand(commands::toggleLoop)->addShortcut();
        EXPECT_EQ(answer.items, juce::StringArray{"Add a new shortcut"});
    }
    testenv::pumpMessages(30);
    dialogs.then(KeyScriptRunner::pressing("Delete"));
    // The command has one key by default, so removing index 0 leaves it with none.
    editor->list().findCommand(commands::togglePlayback)->shortcuts()[0]->askToRemove();
    testenv::pumpMessages(30);

    // Closing the editor's window ends it, which stores the keys.
    auto* dialog = editor->findParentComponentOfClass<juce::DialogWindow>();
    ASSERT_NE(dialog, nullptr);
    dialog->closeButtonPressed();
    // The window goes away on the message loop. `editor` and `dialog` must not be used after this.
    testenv::pumpMessages(50);
    EXPECT_EQ(shownEditor(), nullptr);
    EXPECT_NE(settings().getXmlValue(settings::userShortcuts), nullptr);

    restart();
    // The new key is added behind the default one. The command emptied above must stay empty and
    // not get its default back, while a command that was not touched keeps its single key.
    EXPECT_EQ(keysOf(commands::toggleLoop), (juce::Array<juce::KeyPress>{juce::KeyPress('L'), plainK}));
    EXPECT_TRUE(keysOf(commands::togglePlayback).isEmpty());
    EXPECT_EQ(keysOf(commands::newProject).size(), 1);
}

TEST_F(ShortcutEditorWindow, AnUntouchedEditorStoresNoDifferencesAndTheNextStartHasTheDefaults) {
    window->getCommandManager().invokeDirectly(commands::editShortcuts, false);
    ASSERT_NE(shownEditor(), nullptr);
    restart(); // the window's teardown closes the editor
    const auto stored = settings().getXmlValue(settings::userShortcuts);
    ASSERT_NE(stored, nullptr);
    // The entry exists but has no children: it holds differences from the defaults, and there were
    // none.
    EXPECT_EQ(stored->getNumChildElements(), 0) << stored->toString();
    for (const auto& command : commands::table()) {
        const auto keys = keysOf(command.id);
        // A key code of 0 in the table means a command without a default key, so none is expected
        // for it.
        EXPECT_EQ(keys.size(), command.key.code != 0 ? 1 : 0) << command.shortName;
    }
}

// The capture window takes the focus a moment after it opens, on the message thread; one closed
// before that moment is left alone.
TEST_F(ShortcutEditorWindow, TheCaptureWindowTakesTheFocusAfterItsDelay) {
    juce::TextEditor other;
    other.setBounds(0, 0, 100, 24);
    auto top = std::make_unique<juce::Component>();
    top->setBounds(0, 0, 400, 300);
    top->addAndMakeVisible(other);
    auto entry = std::make_unique<KeyEntryWindow>(mappings());
    top->addAndMakeVisible(*entry);
    // A component can hold the keyboard focus only when it is on the desktop and showing, so the
    // parent goes there before the focus is asked for.
    top->addToDesktop(0);
    top->setVisible(true);
    other.grabKeyboardFocus();
    // Destroyed again while its delayed focus request is still waiting. That request comes due
    // during the pumping below and must not touch the deleted window.
    auto gone = std::make_unique<KeyEntryWindow>(mappings());
    top->addAndMakeVisible(*gone);
    gone.reset();

    // Half the delay is too early for the focus to move. The second wait adds a full delay, so 1.5
    // delays have passed at the next check, which leaves room for a slow machine.
    testenv::pumpMessages(KeyEntryWindow::focusDelayMs / 2);
    EXPECT_FALSE(entry->hasKeyboardFocus(false));
    testenv::pumpMessages(KeyEntryWindow::focusDelayMs);
    EXPECT_TRUE(entry->hasKeyboardFocus(false));
    entry.reset();
    top.reset();
}

} // namespace
