/*
 * Drives the keyboard shortcut editor with scripted dialogs and checks both what it shows and what
 * it does to JUCE's key mappings. A click on a row or a cap opens a dialog, which the runner
 * answers from keys and button presses queued beforehand, so each script must be queued before its
 * click. An accepted change reaches the mapping set at once, but the rows follow only when its
 * change message is delivered, so tests pump messages before looking at rows again. Destroying the
 * editor is what stores the user's differences in the settings, which the fixture therefore clears
 * before and after each test.
 */
#include "ShortcutTestSupport.h"
#include "TestEnvironment.h"
#include "UiTestSupport.h"

#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>
#include <ui/dialogs/StatusDialog.h>
#include <ui/look/Fonts.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using shortcuttest::ctrlN;
using shortcuttest::KeyScriptRunner;
using shortcuttest::plainK;

// Ids start at 1 because findCommandForKeyPress returns 0 for a key that no command has.
enum Id : int { newId = 1, closeId, zoomId, loopId, helpId, aboutId };

// A few commands shaped like the application's: a hidden one beside shown ones in "File", a
// category whose only command is hidden, and one with no default key.
class Commands : public juce::ApplicationCommandTarget {
public:
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& ids) override {
        // The commands are registered in this order, and the editor's categories come out in the
        // order in which their first shown command appears: File, View, Playback.
        ids.addArray({newId, closeId, zoomId, helpId, loopId, aboutId});
    }
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override {
        const auto cmd = juce::ModifierKeys::commandModifier;
        switch (id) {
        case newId:
            info.setInfo("New", "Create a new project", "File", 0);
            info.addDefaultKeypress('N', cmd);
            break;
        case closeId:
            // The flag only keeps the command out of the editor's list. Its default key is
            // registered like the others, so Ctrl+W must still find it.
            info.setInfo("Close Window", "Close window", "File", juce::ApplicationCommandInfo::hiddenFromKeyEditor);
            info.addDefaultKeypress('W', cmd);
            break;
        case zoomId:
            info.setInfo("Zoom In", "Zoom In", "View", 0);
            info.addDefaultKeypress('T', 0);
            break;
        case helpId:
            info.setInfo("Show Help Tips", "Show Help Tips", "Help", juce::ApplicationCommandInfo::hiddenFromKeyEditor);
            break;
        case loopId:
            info.setInfo("Toggle Loop", "Toggle Loop", "Playback", 0);
            info.addDefaultKeypress('L', 0);
            break;
        case aboutId:
            info.setInfo("About VARNU STEMS", "About VARNU STEMS", "File", 0);
            break;
        default:
            break;
        }
    }
    bool perform(const InvocationInfo&) override { return true; }
};

class ShortcutEditor : public ::testing::Test {
public: // the edits of table cases use it too
    // The editor gets the same mapping set that the tests inspect, so an edit made through a
    // dialog can be checked directly in mappings(). The stored value goes first, so that nothing
    // left by another user of the shared store is there when the editor is built.
    void SetUp() override {
        uitest::installLook();
        manager.registerAllCommandsForTarget(&commands);
        mappings().resetToDefaultMappings();
        settings().removeValue(settings::userShortcuts);
        editor = std::make_unique<ShortcutEditorComponent>(mappings(), runner);
        editor->setSize(500, 700);
        // Takes the place of the "add shortcut" menu and answers at once, so a click on a row
        // leads straight to the capture window when chooseAdd is true and nowhere when it is
        // false.
        editor->seams().chooseAddShortcut = [this](juce::Component&) {
            ++menusShown;
            return chooseAdd;
        };
    }
    void TearDown() override {
        // The editor has to go first: closing it stores its element, which would outlive the test
        // if the value were removed before that.
        editor.reset();
        settings().removeValue(settings::userShortcuts);
    }

    juce::KeyPressMappingSet& mappings() { return *manager.getKeyMappings(); }
    juce::PropertiesFile& settings() { return *store->getUserSettings(); }
    // Throws for a command that is not listed, so that a test fails with a message instead of
    // following a null pointer. Look the row up again after deliverChanges() rather than keeping
    // the reference, since the list is rebuilt there.
    CommandComponent& row(juce::CommandID id) {
        auto* found = editor->list().findCommand(id);
        if (found == nullptr)
            throw std::logic_error("command not listed");
        return *found;
    }
    // Calls the handler directly with a press and no release, so the editor has to act on the
    // press alone. The whole dialog runs inside this call: when it returns, the scripted answer
    // has been given.
    void click(juce::Component& component) { component.mouseDown(uitest::mouseEvent(component, {5.0f, 5.0f})); }
    // The mapping set's change message is what rebuilds the list.
    void deliverChanges() { testenv::pumpMessages(30); }
    juce::Array<juce::KeyPress> keysOf(juce::CommandID id) { return mappings().getKeyPressesAssignedToCommand(id); }

    // One store is shared by everyone in the process who holds such a pointer, so a value left in
    // it would be seen by later tests.
    juce::SharedResourcePointer<SettingsStore> store;
    juce::ApplicationCommandManager manager;
    Commands commands;
    KeyScriptRunner runner;
    std::unique_ptr<ShortcutEditorComponent> editor;
    bool chooseAdd = true;
    int menusShown = 0;
};

TEST_F(ShortcutEditor, ListsShownCommandsByCategoryAtTheirHeights) {
    std::vector<juce::String> categories;
    for (const auto& category : editor->list().categories())
        categories.push_back(category->nameLabel().getText());
    // "Help" has only a hidden command; "Close Window" is hidden though its key still works.
    EXPECT_EQ(categories, (std::vector<juce::String>{"File", "View", "Playback"}));
    EXPECT_EQ(editor->list().findCommand(closeId), nullptr);
    EXPECT_EQ(editor->list().findCommand(helpId), nullptr);
    EXPECT_EQ(mappings().findCommandForKeyPress(juce::KeyPress('W', juce::ModifierKeys::commandModifier, 0)), closeId);

    const auto& file = *editor->list().categories().front();
    ASSERT_EQ(file.commands().size(), 2u);
    EXPECT_EQ(file.commands()[0]->nameLabel().getText(), "New");
    EXPECT_EQ(file.commands()[1]->nameLabel().getText(), "About VARNU STEMS");
    // Rows: 20 for the name and 20 per key; a category adds 20 for its own name.
    EXPECT_EQ(row(newId).getHeight(), 40);
    EXPECT_EQ(row(aboutId).getHeight(), 20);
    // The category's own name, then "New" with one key, then "About VARNU STEMS" with none: 80.
    // "View" and "Playback" each hold one command with one key, 20 + 40 = 60, which makes the list
    // 200 high.
    EXPECT_EQ(file.getHeight(), 20 + 40 + 20);
    EXPECT_EQ(editor->list().getHeight(), 80 + 60 + 60);
    EXPECT_EQ(row(newId).getBounds(), juce::Rectangle<int>(30, 20, 470, 40));
    // Relative to the row: indented by 25 and below the 20 pixels of the name, so the width left
    // is 470 - 25 = 445.
    EXPECT_EQ(row(newId).shortcuts()[0]->getBounds(), juce::Rectangle<int>(25, 20, 445, 20));
    EXPECT_EQ(editor->viewport().getBounds(), juce::Rectangle<int>(10, 10, 480, 680));
    EXPECT_EQ(row(newId).getTooltip(), "Click to add a new shortcut for this command");
    EXPECT_EQ(row(newId).shortcuts()[0]->getTooltip(), "Click to delete this shortcut");
}

TEST_F(ShortcutEditor, CaptureRefusesAUsedKeyNamingItsCommandAndAcceptsAFreeOne) {
    // Both keys go to the same capture window. The refused Ctrl+N must leave it open and ready for
    // K, and OK is pressed only after the last key.
    runner.typing({ctrlN, plainK}).then(KeyScriptRunner::pressing("OK"));
    click(row(loopId));
    ASSERT_EQ(runner.captures.size(), 1u);
    const auto& seen = runner.captures[0];
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].keyLabel, ctrlN.getTextDescription());
    EXPECT_EQ(seen[0].instructions, "'" + ctrlN.getTextDescription() +
                                        "' is currently assigned to 'New'\n\nPlease press a new shortcut key "
                                        "combination...");
    EXPECT_FALSE(seen[0].okEnabled);
    EXPECT_EQ(seen[1].keyLabel, "K");
    EXPECT_EQ(seen[1].instructions, "Press OK to accept the new shortcut.");
    EXPECT_TRUE(seen[1].okEnabled);

    const auto& shown = runner.shown().back();
    EXPECT_EQ(shown.title, "Edit Keyboard Shortcuts");
    // Compared before the change message is delivered, while the row that was clicked is still the
    // one in the list.
    EXPECT_EQ(shown.centreAround, &row(loopId));
    EXPECT_TRUE(shown.options.escapeKeyCloses);
    EXPECT_FALSE(shown.options.resizable);

    // The new key goes after the command's own, and its row and the list grow by one key's row.
    const int listHeight = editor->list().getHeight();
    // The mapping already has the new key here, though the list still has its old height. That is
    // why listHeight is read before deliverChanges(): the row then goes from 40 to 60 and the list
    // grows by the same 20.
    EXPECT_EQ(keysOf(loopId), (juce::Array<juce::KeyPress>{juce::KeyPress('L'), plainK}));
    deliverChanges();
    EXPECT_EQ(row(loopId).getHeight(), 60);
    ASSERT_EQ(row(loopId).shortcuts().size(), 2u);
    EXPECT_EQ(row(loopId).shortcuts()[1]->getKey(), plainK);
    EXPECT_EQ(editor->list().getHeight(), listHeight + 20);
}

TEST_F(ShortcutEditor, NothingIsAddedUnlessAFreeKeyIsAcceptedWithOk) {
    struct Case {
        const char* what;
        std::vector<juce::KeyPress> keys;
        ScriptedDialogRunner::Answer answer;
    };
    const Case cases[] = {
        {"a used key, then the escape key", {ctrlN}, KeyScriptRunner::closing(0)},
        {"a free key, then Cancel", {plainK}, KeyScriptRunner::pressing("Cancel")},
        {"no key, then Cancel", {}, KeyScriptRunner::pressing("Cancel")},
    };
    for (const auto& c : cases) {
        // Even the case without keys queues its empty list, because each capture window takes one
        // list from the front of the queue.
        runner.typing(c.keys).then(c.answer);
        click(row(loopId));
        deliverChanges();
        EXPECT_EQ(keysOf(loopId), juce::Array<juce::KeyPress>{juce::KeyPress('L')}) << c.what;
        EXPECT_EQ(mappings().findCommandForKeyPress(ctrlN), newId) << c.what;
    }
    // A used key leaves OK disabled, so it cannot be pressed.
    runner.typing({ctrlN}).then(KeyScriptRunner::pressing("OK"));
    // The runner's error passes out through the click. The key list was taken off the queue before
    // the button was tried, so it cannot slip into a later window.
    EXPECT_THROW(click(row(loopId)), ScriptedDialogRunner::ScriptError);

    // The menu's item not chosen: no capture window at all (the script has nothing left to answer).
    chooseAdd = false;
    // The count is taken now because the windows of the cases above are in the record too.
    const auto windows = runner.shown().size();
    click(row(loopId));
    EXPECT_EQ(runner.shown().size(), windows);
}

TEST_F(ShortcutEditor, ACapRemovesItsKeyOnlyAfterDelete) {
    // Cancel comes first, so the same cap is still there to be clicked again for the Delete half.
    runner.then(KeyScriptRunner::pressing("Cancel"));
    click(*row(loopId).shortcuts()[0]);
    deliverChanges();
    EXPECT_EQ(keysOf(loopId).size(), 1);
    const auto& question = runner.shown().back();
    EXPECT_EQ(question.title, "");
    EXPECT_TRUE(question.texts.contains("Really delete?"));
    EXPECT_TRUE(question.texts.joinIntoString("").contains("Delete shortcut 'L'?"));
    EXPECT_EQ(question.buttons, (juce::StringArray{"Delete", "Cancel"}));

    runner.then(KeyScriptRunner::pressing("Delete"));
    click(*row(loopId).shortcuts()[0]);
    deliverChanges();
    EXPECT_TRUE(keysOf(loopId).isEmpty());
    EXPECT_EQ(mappings().findCommandForKeyPress(juce::KeyPress('L')), 0);
    // Its last key gone, the command keeps its name row alone.
    EXPECT_TRUE(row(loopId).shortcuts().empty());
    EXPECT_EQ(row(loopId).getHeight(), 20);
}

// The element the editor stored, read back from the file on disk.
std::unique_ptr<juce::XmlElement> storedOnDisk() {
    // A separate PropertiesFile reads the file afresh, so a value that the store holds only in
    // memory is not found. The result is null when the file has no such element.
    juce::PropertiesFile file(SettingsStore::getSettingsFile(), SettingsStore::getStorageOptions());
    return file.getXmlValue(settings::userShortcuts);
}

// Each case edits the defaults, closes the editor and reads the file, then restores the element
// over fresh defaults to show that it brings back the same keys. A removed default counts as a
// difference just as an added key does.
TEST_F(ShortcutEditor, ClosingStoresOnlyTheDifferencesAndWritesTheFileAtOnce) {
    struct Case {
        const char* what;
        std::function<void(ShortcutEditor&)> edit;
        int differences;
    };
    const Case cases[] = {
        {"defaults only", [](ShortcutEditor&) {}, 0},
        {"a key added then removed",
         [](ShortcutEditor& t) {
             t.runner.typing({plainK}).then(KeyScriptRunner::pressing("OK"));
             t.click(t.row(loopId));
             // K gets its cap only when the list is rebuilt. Without this, shortcuts()[1] would
             // not exist yet.
             t.deliverChanges();
             t.runner.then(KeyScriptRunner::pressing("Delete"));
             t.click(*t.row(loopId).shortcuts()[1]);
         },
         0},
        {"a key added",
         [](ShortcutEditor& t) {
             t.runner.typing({plainK}).then(KeyScriptRunner::pressing("OK"));
             t.click(t.row(loopId));
         },
         1},
        {"a default key removed",
         [](ShortcutEditor& t) {
             t.runner.then(KeyScriptRunner::pressing("Delete"));
             t.click(*t.row(newId).shortcuts()[0]);
         },
         1},
    };
    for (const auto& c : cases) {
        mappings().resetToDefaultMappings();
        settings().removeValue(settings::userShortcuts);
        // Writes the removal to disk, so that the element of the case before cannot be taken for
        // this one's.
        store->saveIfNeeded();
        editor = std::make_unique<ShortcutEditorComponent>(mappings(), runner);
        editor->setSize(500, 700);
        editor->seams().chooseAddShortcut = [](juce::Component&) { return true; };
        // Delivers the message from the reset above before the edit, so the rows are not rebuilt
        // in the middle of it.
        deliverChanges();
        c.edit(*this);
        deliverChanges();
        // Noted before closing, as the keys that the stored element has to reproduce.
        const auto loopKeys = keysOf(loopId), newKeys = keysOf(newId);
        editor.reset();
        const auto stored = storedOnDisk();
        // An element is expected even when nothing differs; it then has no children.
        ASSERT_NE(stored, nullptr) << c.what;
        EXPECT_EQ(stored->getNumChildElements(), c.differences) << c.what << "\n" << stored->toString();

        // What the next start does with it.
        mappings().resetToDefaultMappings();
        mappings().restoreFromXml(*stored);
        EXPECT_EQ(keysOf(loopId), loopKeys) << c.what;
        EXPECT_EQ(keysOf(newId), newKeys) << c.what;
    }
}

TEST_F(ShortcutEditor, CapsAreGreyAsWideAsTheirText) {
    auto& cap = *row(newId).shortcuts()[0];
    const juce::Image image = uitest::paint(cap);
    const juce::Colour grey(shortcutlayout::keyCap);
    EXPECT_EQ(image.getPixelAt(2, cap.getHeight() / 2), grey);
    // The grey runs 10 pixels past the text's width, rounded up. For a text 30 wide it ends at 40,
    // so the samples fall at 38, still grey, and at 42, where the component goes on but nothing is
    // painted.
    const int textWidth =
        static_cast<int>(std::ceil(fonts::arialFont(11.0f).getStringWidthFloat(cap.getKey().getTextDescription())));
    EXPECT_EQ(image.getPixelAt(textWidth + 10 - 2, cap.getHeight() / 2), grey);
    EXPECT_EQ(image.getPixelAt(textWidth + 10 + 2, cap.getHeight() / 2).getAlpha(), 0);
    EXPECT_GT(uitest::inkPixels(image, {0, 0, textWidth + 10, cap.getHeight()}, grey), 10);
}

} // namespace
