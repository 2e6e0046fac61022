#pragma once

#include <ui/dialogs/ScriptedDialogRunner.h>
#include <ui/dialogs/ShortcutEditor.h>

#include <deque>
#include <vector>

namespace shortcuttest {

// What the capture window showed after one key.
struct Seen {
    juce::String instructions;
    juce::String keyLabel;
    bool okEnabled = false;
};

// A script that also types into capture windows: each KeyEntryWindow gets the next list of keys,
// delivered to its key handler as the focused window would, before its scripted button presses.
class KeyScriptRunner : public ScriptedDialogRunner {
public:
    KeyScriptRunner& typing(std::vector<juce::KeyPress> keys) {
        keyScripts.push_back(std::move(keys));
        return *this;
    }

    int run(DialogComponent& content, const DialogWindowOptions& options) override {
        if (auto* window = dynamic_cast<KeyEntryWindow*>(&content)) {
            std::vector<Seen> states;
            if (!keyScripts.empty()) {
                for (const auto& key : keyScripts.front()) {
                    window->keyPressed(key);
                    states.push_back({window->instructions().getText(), window->keyLabel().getText(),
                                      window->okButton().isEnabled()});
                }
                keyScripts.pop_front();
            }
            captures.push_back(std::move(states));
        }
        return ScriptedDialogRunner::run(content, options);
    }

    std::deque<std::vector<juce::KeyPress>> keyScripts;
    std::vector<std::vector<Seen>> captures; // per capture window, the state after each key
};

inline const juce::KeyPress ctrlN{'N', juce::ModifierKeys::commandModifier, 0};
inline const juce::KeyPress plainK{'K', 0, 0};

} // namespace shortcuttest
