#pragma once

#include "app/VarnuTabs.h"

#include <juce_gui_basics/juce_gui_basics.h>

class AudioSystem;
class LoginProvider;

// The main window's content: the tabs, which size themselves to their front project view plus the
// tab bar, and which this component follows. It is replaced as a whole when the language changes.
class MainComponent : public juce::Component, public juce::ChangeListener {
public:
    static constexpr int initialWidth = 1024;
    static constexpr int initialHeight = 274;

    MainComponent(LoginProvider& login, AudioSystem& audio, DialogRunner& dialogs, ProjectServices services);
    ~MainComponent() override;

    VarnuTabs& getTabs() { return tabs; }

    void paint(juce::Graphics& g) override;
    void resized() override {}
    void childBoundsChanged(juce::Component* child) override;
    // The login's change messages; nothing to do with them here yet.
    void changeListenerCallback(juce::ChangeBroadcaster*) override {}

    // Sets its bounds one pixel smaller and back, which makes the window lay out again even when
    // the size ends where it started.
    void followTabs();

private:
    LoginProvider& login;
    VarnuTabs tabs;

    JUCE_DECLARE_NON_COPYABLE(MainComponent)
};
