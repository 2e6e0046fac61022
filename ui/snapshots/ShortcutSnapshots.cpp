/*
 * Pictures the shortcut editor and the window that captures a new key. SampleCommands describes a
 * fixed table of commands, a JUCE command manager turns it into key mappings, and Holder keeps all
 * of that alive while owning the component that shows it. editor() and capture() adjust the
 * mappings or send a key before handing the Holder back.
 */
#include "ui/dialogs/ScriptedDialogRunner.h"
#include "ui/dialogs/ShortcutEditor.h"
#include "ui/snapshots/Snapshots.h"

namespace snapshots {
namespace {

// Commands shaped like the application's, so the pictures show real names, categories and keys.
class SampleCommands : public juce::ApplicationCommandTarget {
public:
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    // Ids are row positions counted from 1, because JUCE treats 0 as no command. The fourteen rows
    // give ids 1 to 14.
    void getAllCommands(juce::Array<juce::CommandID>& ids) override {
        for (int i = 1; i <= static_cast<int>(std::size(rows)); ++i)
            ids.add(i);
    }
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override {
        // Valid only for ids handed out by getAllCommands(), as the index is not checked.
        const Row& row = rows[static_cast<size_t>(id - 1)];
        info.setInfo(row.name, row.name, row.category, 0);
        // A key of 0 marks a command without a default shortcut, such as "About VARNU STEMS".
        if (row.key != 0)
            info.addDefaultKeypress(row.key, row.modifiers);
    }
    bool perform(const InvocationInfo&) override { return true; }

private:
    struct Row {
        const char* name;
        const char* category;
        int key;
        int modifiers;
    };
    static constexpr int cmd = juce::ModifierKeys::commandModifier;
    // The order fixes the ids: editor() refers to the last row, "Toggle Loop", as 14, so adding or
    // moving rows means changing that number too.
    inline static const Row rows[] = {
        {"New", "File", 'N', cmd},
        {"Open...", "File", 'O', cmd},
        {"Import File...", "File", 'I', cmd},
        {"Export...", "File", 'E', cmd},
        {"About VARNU STEMS", "File", 0, 0},
        {"Exit", "File", juce::KeyPress::F4Key, juce::ModifierKeys::altModifier},
        {"Zoom In", "View", 'T', 0},
        {"Zoom Out", "View", 'R', 0},
        {"Zoom Reset", "View", 'A', juce::ModifierKeys::altModifier},
        {"Select Audio Device...", "Options", 0, 0},
        {"Edit shortcuts...", "Options", 0, 0},
        {"Toggle Playback", "Playback", juce::KeyPress::spaceKey, 0},
        {"Return to start", "Playback", juce::KeyPress::returnKey, 0},
        {"Toggle Loop", "Playback", 'L', 0},
    };
};

// Keeps the command manager and its key mappings alive as long as the component painted from them.
class Holder : public juce::Component {
public:
    Holder() {
        // Registration comes first, since resetting the mappings reaches only commands the manager
        // knows.
        manager.registerAllCommandsForTarget(&commands);
        manager.getKeyMappings()->resetToDefaultMappings();
    }
    // Deletes the content while the manager, the mappings and the runner still exist; members are
    // destroyed only after this body.
    ~Holder() override { deleteAllChildren(); }

    // Takes ownership of the content, which must already have its size because the Holder copies
    // it.
    void show(juce::Component* content) {
        addAndMakeVisible(content);
        setSize(content->getWidth(), content->getHeight());
    }
    juce::KeyPressMappingSet& mappings() { return *manager.getKeyMappings(); }
    ScriptedDialogRunner runner;

private:
    // Declared before the manager, so the target outlives the manager it is registered with.
    SampleCommands commands;
    juce::ApplicationCommandManager manager;
};

// The second key gives "Toggle Loop" both L and K, which shows a row with two shortcuts.
std::unique_ptr<juce::Component> editor(bool secondKey) {
    auto holder = std::make_unique<Holder>();
    if (secondKey)
        holder->mappings().addKeyPress(14, juce::KeyPress('K'));
    auto* shown = new ShortcutEditorComponent(holder->mappings(), holder->runner);
    // A picture changes nobody's settings.
    shown->seams().storeDifferences = nullptr;
    shown->setSize(500, 700);
    holder->show(shown);
    return holder;
}

// The key goes straight to the window, so no keyboard focus is needed. Command with N is already
// taken by "New", while K alone belongs to no command.
std::unique_ptr<juce::Component> capture(std::optional<juce::KeyPress> key) {
    auto holder = std::make_unique<Holder>();
    auto* window = new KeyEntryWindow(holder->mappings());
    if (key)
        window->keyPressed(*key);
    holder->show(window);
    return holder;
}

Catalogue shortcutSnapshots() {
    return {
        {"shortcut-editor", [] { return editor(false); }},
        {"shortcut-editor-two-keys", [] { return editor(true); }},
        {"shortcut-capture", [] { return capture(std::nullopt); }},
        {"shortcut-capture-clash", [] { return capture(juce::KeyPress('N', juce::ModifierKeys::commandModifier, 0)); }},
        {"shortcut-capture-free", [] { return capture(juce::KeyPress('K')); }},
    };
}

static const Registration registration{&shortcutSnapshots};

} // namespace
} // namespace snapshots
