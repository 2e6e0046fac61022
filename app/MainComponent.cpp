/*
 * Hosts the tabs as the window's content and keeps its own size equal to theirs: a bounds change
 * of the tabs arrives in childBoundsChanged, which calls followTabs.
 */
#include "app/MainComponent.h"

#include <project/LoginProvider.h>

MainComponent::MainComponent(LoginProvider& loginProvider, AudioSystem& audio, DialogRunner& dialogs,
                             ProjectServices services)
    : login(loginProvider), tabs(audio, dialogs, std::move(services)) {
    setName("MainComponent");
    login.addChangeListener(this);
    tabs.setSize(initialWidth, 250);
    tabs.setTabBarDepth(VarnuTabs::tabBarDepth);
    tabs.setOutline(0);
    tabs.setIndent(0);
    addAndMakeVisible(tabs);
    tabs.addNewTab();
    setSize(initialWidth, initialHeight);
}

MainComponent::~MainComponent() {
    // A new content replaces this one at each language change, while the login lives on.
    login.removeChangeListener(this);
}

void MainComponent::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff1e1e1e));
}

void MainComponent::childBoundsChanged(juce::Component* child) {
    if (child == &tabs)
        followTabs();
}

void MainComponent::followTabs() {
    // With tabs of 1024 by 250 this first sets 1023 by 249, so the second call is a real change;
    // jmax keeps an empty size from going negative.
    setBounds(getX(), getY(), juce::jmax(0, tabs.getWidth() - 1), juce::jmax(0, tabs.getHeight() - 1));
    setBounds(getX(), getY(), tabs.getWidth(), tabs.getHeight());
}
