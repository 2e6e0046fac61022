#pragma once

#include "ui/dialogs/DialogComponent.h"
#include "ui/dialogs/DialogRunner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The keyboard-shortcut editor: the commands by category, each with its keys as grey caps. A click
// on a command adds a key through KeyEntryWindow; a click on a cap removes that key after a
// question. Everything works on the command manager's key mapping set, whose change messages are
// the only thing that rebuilds the list. When the editor goes, the differences from the default
// keys are stored in the settings ("user_shortcuts") and the settings file is written at once.

// What the editor's rows need besides the mapping set: the dialog runner for the key capture and
// the removal question, and the one-item menu a click on a command opens (replaceable in tests).
struct ShortcutEditorSeams {
    explicit ShortcutEditorSeams(DialogRunner& runner);

    DialogRunner& dialogs;
    // Shows "Add a new shortcut" at the component; true when it was chosen.
    std::function<bool(juce::Component& target)> chooseAddShortcut;
    // Where the differences from the default keys go when the editor ends: "user_shortcuts" in the
    // settings, written to the file at once.
    std::function<void(const juce::XmlElement& differences)> storeDifferences;
};

namespace shortcutlayout {
inline constexpr int rowHeight = 20;     // a label row, and each key's row
inline constexpr int commandIndent = 30; // commands inside their category
inline constexpr int keyIndent = 25;     // keys inside their command
inline constexpr juce::uint32 outline = 0xff808080;
inline constexpr juce::uint32 keyCap = 0xff808080;
} // namespace shortcutlayout

// The capture window: shows each key pressed and whether it is free. "OK" (result 1) is enabled
// only once a free key has been pressed; "Cancel" gives 0.
class KeyEntryWindow : public DialogComponent, private juce::Button::Listener {
public:
    static constexpr int focusDelayMs = 1000;

    explicit KeyEntryWindow(juce::KeyPressMappingSet& mappings);
    ~KeyEntryWindow() override;

    // The last free key pressed; key code 0 while none has been.
    juce::KeyPress capturedKey() const { return captured; }

    bool keyPressed(const juce::KeyPress& key) override;

    juce::Label& instructions() { return instructionLabel; }
    juce::Label& keyLabel() { return lastKeyLabel; }
    juce::TextButton& okButton() { return ok; }
    juce::TextButton& cancelButton() { return cancel; }

private:
    void buttonClicked(juce::Button* button) override;

    juce::KeyPressMappingSet& mappings;
    juce::Label instructionLabel, lastKeyLabel;
    juce::TextButton ok, cancel;
    juce::KeyPress captured;
};

// One key of one command: a grey cap with the key's description; a click asks to remove it.
class ShortcutComponent : public juce::Component, public juce::SettableTooltipClient {
public:
    ShortcutComponent(juce::KeyPressMappingSet& mappings, ShortcutEditorSeams& seams, juce::CommandID command,
                      const juce::KeyPress& key);

    const juce::KeyPress& getKey() const { return key; }
    juce::CommandID getCommand() const { return command; }
    // The removal question, and the removal when it is answered "Delete".
    void askToRemove();

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;

private:
    juce::KeyPressMappingSet& mappings;
    ShortcutEditorSeams& seams;
    juce::CommandID command;
    juce::KeyPress key;
};

// One command: its name, and one ShortcutComponent per key below it. A click offers to add a key.
class CommandComponent : public juce::Component, public juce::SettableTooltipClient {
public:
    CommandComponent(juce::KeyPressMappingSet& mappings, ShortcutEditorSeams& seams, juce::CommandID command);

    juce::CommandID getCommand() const { return command; }
    int requiredHeight() const;
    const std::vector<std::unique_ptr<ShortcutComponent>>& shortcuts() const { return keys; }
    juce::Label& nameLabel() { return name; }
    // The capture window, and the new key added after the command's others when it ends with "OK".
    void addShortcut();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& event) override;

private:
    juce::KeyPressMappingSet& mappings;
    ShortcutEditorSeams& seams;
    juce::CommandID command;
    juce::Label name;
    std::vector<std::unique_ptr<ShortcutComponent>> keys;
};

// One category: its name and its shown commands.
class CommandCategoryComponent : public juce::Component {
public:
    CommandCategoryComponent(juce::KeyPressMappingSet& mappings, ShortcutEditorSeams& seams,
                             const juce::String& category, const juce::Array<juce::CommandID>& shownCommands);

    const juce::String& getCategory() const { return category; }
    int requiredHeight() const;
    const std::vector<std::unique_ptr<CommandComponent>>& commands() const { return rows; }
    juce::Label& nameLabel() { return name; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::String category;
    juce::Label name;
    std::vector<std::unique_ptr<CommandComponent>> rows;
};

// Every category with a shown command, stacked; rebuilt on each change of the mapping set.
class CategoryListComponent : public juce::Component, private juce::ChangeListener {
public:
    CategoryListComponent(juce::KeyPressMappingSet& mappings, ShortcutEditorSeams& seams);
    ~CategoryListComponent() override;

    int requiredHeight() const;
    const std::vector<std::unique_ptr<CommandCategoryComponent>>& categories() const { return shown; }
    // The row of a command, or nullptr when it is not listed.
    CommandComponent* findCommand(juce::CommandID command) const;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void rebuild();

    juce::KeyPressMappingSet& mappings;
    ShortcutEditorSeams& seams;
    std::vector<std::unique_ptr<CommandCategoryComponent>> shown;
};

class ShortcutEditorComponent : public juce::Component {
public:
    ShortcutEditorComponent(juce::KeyPressMappingSet& mappings, DialogRunner& dialogs);
    // Stores the differences from the default keys and saves the settings file.
    ~ShortcutEditorComponent() override;

    CategoryListComponent& list() { return *categoryList; }
    juce::Viewport& viewport() { return *view; }
    ShortcutEditorSeams& seams() { return editorSeams; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::KeyPressMappingSet& mappings;
    ShortcutEditorSeams editorSeams;
    std::unique_ptr<juce::Viewport> view;
    std::unique_ptr<CategoryListComponent> categoryList;
};
