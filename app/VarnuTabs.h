#pragma once

#include "app/ProjectSaving.h"

#include <project/ProjectServices.h>
#include <ui/dialogs/DialogRunner.h>
#include <ui/views/VarnuComponent.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class AudioSystem;

// The round cross before a tab's name. It closes the tab when the mouse is released over it; a
// press that is dragged off and released elsewhere does nothing.
class VarnuTabCloseButton : public juce::Component, public juce::ChangeBroadcaster {
public:
    static constexpr int buttonWidth = 20;
    static constexpr int buttonHeight = 24;

    VarnuTabCloseButton();

    void paint(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent& event) override;

    bool shown = false;
    bool hovered = false;
    bool pressed = false;
};

// One tab: its project's name on a grey face, with the close button before it.
class VarnuTabButton : public juce::TabBarButton, public juce::ChangeListener, public juce::ChangeBroadcaster {
public:
    VarnuTabButton(const juce::String& name, juce::TabbedButtonBar& bar, VarnuProject* project);
    ~VarnuTabButton() override;

    // Stops listening to the project: the tabs call it before the project goes.
    void detachProject();

    int getBestTabLength(int depth) override;
    void resized() override;
    void paintButton(juce::Graphics& g, bool isMouseOver, bool isMouseDown) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    VarnuTabCloseButton& getCloseButton() { return *closeButton; }
    juce::Label& getLabel() { return label; }
    VarnuProject* getProject() const { return project; }

private:
    VarnuProject* project;
    juce::Label label;
    VarnuTabCloseButton* closeButton; // owned by the base as its extra component
};

// The open projects, one per tab. The front tab's project is the one the audio system plays;
// a tab closes only after the user has settled a running separation and unsaved changes, and
// closing the last one ends the application.
class VarnuTabs : public juce::TabbedComponent, public juce::ChangeListener {
public:
    static constexpr int tabBarDepth = 24;
    static constexpr juce::uint32 tabColour = 0xff808080;
    enum MenuItem { closeTabItem = 1, closeOtherTabsItem = 2 };

    VarnuTabs(AudioSystem& audio, DialogRunner& dialogs, ProjectServices services);
    ~VarnuTabs() override;

    // A new tab with a new empty project, made current.
    VarnuComponent& addNewTab();
    // True when the tab was closed, false when the user refused.
    bool closeTab(int index, bool quitIfLast);
    // True when the tab may close; settles a running separation and unsaved changes first.
    bool confirmClose(int index);

    VarnuComponent* getView(int index) const;
    VarnuProject* getProject(int index) const;
    VarnuProject* getCurrentProject() const;
    // The tab whose project lives in this project file, or -1.
    int findTab(const juce::File& projectFile) const;
    // "Untitled" for a temporary project, otherwise its folder's name.
    static juce::String tabName(const VarnuProject& project);

    // What the tab popup menu's items do.
    void performMenuItem(int index, int item);

    void currentTabChanged(int newCurrentTabIndex, const juce::String& newCurrentTabName) override;
    void popupMenuClickOnTab(int tabIndex, const juce::String& tabName) override;
    juce::TabBarButton* createTabButton(const juce::String& tabName, int tabIndex) override;
    void paint(juce::Graphics& g) override;
    void childBoundsChanged(juce::Component* child) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // Set while every tab is closed for a language change: closing the last one does not quit.
    bool languageChangeInProgress = false;

    // The "Save..." command on a project (the close question's "Save"); the tab closes only when
    // it saved.
    std::function<SaveOutcome(VarnuProject&)> saveProject;
    // The application's quit request, after the last tab closed.
    std::function<void()> requestQuit;

private:
    VarnuTabButton* buttonAt(int index) const;
    void removeTabAt(int index);

    AudioSystem& audio;
    DialogRunner& dialogs;
    const ProjectServices services;
    int lastIndex = -1;

    JUCE_DECLARE_NON_COPYABLE(VarnuTabs)
};
