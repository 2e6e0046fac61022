/*
 * Keeps each open project in its own tab and gives the front tab's project to the audio system.
 * Change messages drive it: a cross reports to its tab button, the button reports to the tab
 * component, and a project reports to both. A close runs the questions first, then stops the
 * project and clears the audio source, then unhooks the listeners, and only then removes the tab,
 * since the project is deleted with the tab's content. The index of the last front tab is shared
 * by switching and removal; -1 means there is no earlier project to stop.
 */
#include "app/VarnuTabs.h"

#include <engine/AudioSystem.h>
#include <service/Separator.h>
#include <ui/dialogs/SaveConfirmDialog.h>
#include <ui/dialogs/StatusDialog.h>

#include <filesystem>

namespace {

// The question while a separation runs. Its "Cancel" stops the separation; the escape key and the
// window's close button only close the question, which leaves the separation running, as
// "Continue" does: nothing a user can do by accident throws away a separation in progress.
class SeparationRunningQuestion : public StatusDialog {
public:
    // Must differ from the 1 that "Continue" gives: confirmClose takes every result other than
    // this one as a refusal to close.
    static constexpr int stopSeparation = 2;

    SeparationRunningQuestion()
        : StatusDialog(DialogText::own("Separation in progress"),
                       DialogText::own("Press Cancel to stop the separation and exit or Continue"), "Continue", true) {}

private:
    void buttonClicked(juce::Button* button) override { finish(button == &cancelButton() ? stopSeparation : 1); }
};

bool sameFile(const juce::File& a, const juce::File& b) {
    // Equal paths settle it without asking the file system, so they also match when the file does
    // not exist.
    if (a == b)
        return true;
    // The file system's answer makes a link and its target the same file. With an error code
    // passed in, a missing file does not throw but sets the code, and the result is false.
    std::error_code error;
    return std::filesystem::equivalent(a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error) &&
           !error;
}

} // namespace

// -------------------------------------------------------------------------------------------------

VarnuTabCloseButton::VarnuTabCloseButton() {
    setName("VarnuTabCloseButton");
    setSize(buttonWidth, buttonHeight);
}

void VarnuTabCloseButton::paint(juce::Graphics& g) {
    // Only the drawing is skipped: a hidden cross keeps its place and still receives the mouse.
    if (!shown)
        return;
    const int w = getWidth(), h = getHeight();
    // At 20 by 24 this gives s = 10, x0 = 5 and y0 = 7: a circle centred on (10, 12), with the
    // cross inset by 2, from (7, 9) to (13, 15).
    const int s = w / 2, x0 = w / 2 - w / 4, y0 = h / 2 - w / 4;
    g.setColour(hovered || pressed ? juce::Colour(0xff808080) : juce::Colours::transparentBlack);
    g.fillEllipse(static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(s), static_cast<float>(s));
    juce::Path cross;
    cross.startNewSubPath(static_cast<float>(x0 + 2), static_cast<float>(y0 + 2));
    cross.lineTo(static_cast<float>(x0 + s - 2), static_cast<float>(y0 + s - 2));
    cross.startNewSubPath(static_cast<float>(x0 + 2), static_cast<float>(y0 + s - 2));
    cross.lineTo(static_cast<float>(x0 + s - 2), static_cast<float>(y0 + 2));
    g.setColour(juce::Colour(pressed ? 0xff303030 : hovered ? 0xff404040 : 0xffb0b0b0));
    g.strokePath(cross, juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

void VarnuTabCloseButton::mouseEnter(const juce::MouseEvent&) {
    shown = hovered = true;
    repaint();
}

// The pressed flag is left alone, because a press dragged off the button is settled in mouseUp.
void VarnuTabCloseButton::mouseExit(const juce::MouseEvent&) {
    shown = hovered = false;
    repaint();
}

void VarnuTabCloseButton::mouseDown(const juce::MouseEvent&) {
    pressed = true;
    repaint();
}

void VarnuTabCloseButton::mouseUp(const juce::MouseEvent& event) {
    // Kept before the flag is cleared, since the test below needs the old value. The change
    // message is delivered later from the message loop, so the close it starts does not delete
    // this button inside its own mouse handler.
    const bool wasPressed = pressed;
    pressed = false;
    repaint();
    // A press taken off the button and let go elsewhere is the user changing their mind.
    if (wasPressed && getLocalBounds().contains(event.getPosition()))
        sendChangeMessage();
}

// -------------------------------------------------------------------------------------------------

VarnuTabButton::VarnuTabButton(const juce::String& name, juce::TabbedButtonBar& bar, VarnuProject* shownProject)
    : juce::TabBarButton(name, bar), project(shownProject) {
    // The project is null when the tab's content is not a project view; the button then shows only
    // its name.
    if (project != nullptr)
        project->addChangeListener(this);
    label.setFont(juce::Font(13.0f));
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setJustificationType(juce::Justification::centredLeft);
    label.setText(name, juce::dontSendNotification);
    // Clicks on the name are clicks on the tab.
    label.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(label);

    auto close = std::make_unique<VarnuTabCloseButton>();
    // The base takes ownership below; this plain pointer is for reaching the cross afterwards.
    closeButton = close.get();
    closeButton->addChangeListener(this);
    setExtraComponent(close.release(), juce::TabBarButton::beforeText);
}

VarnuTabButton::~VarnuTabButton() {
    detachProject();
    // The cross is still alive here, because the base deletes its extra component only after this
    // destructor has run.
    closeButton->removeChangeListener(this);
}

// May be called twice: the second call finds null and does nothing. Once the tabs have called it,
// the button's destructor no longer touches a project that may already be gone.
void VarnuTabButton::detachProject() {
    if (project != nullptr)
        project->removeChangeListener(this);
    project = nullptr;
}

int VarnuTabButton::getBestTabLength(int depth) {
    // A fifth wider than the base's length, rounded to the nearest pixel: 73 gives 87.6, so 88.
    return static_cast<int>(juce::TabBarButton::getBestTabLength(depth) * 1.2 + 0.5);
}

void VarnuTabButton::resized() {
    juce::TabBarButton::resized();
    const auto area = getActiveArea();
    // The name starts right of the cross, which is 20 wide. A tab whose area ends at 15 gets a
    // label of width 0 instead of -5.
    label.setBounds(20, area.getY(), juce::jmax(0, area.getRight() - 20), area.getHeight());
}

void VarnuTabButton::paintButton(juce::Graphics& g, bool isMouseOver, bool) {
    // The cross's own mouseExit hides it even when the mouse has only moved onto the rest of the
    // tab; this brings it back. The test on the flag avoids asking for a repaint at every paint.
    if (isMouseOver && !closeButton->shown) {
        closeButton->shown = true;
        closeButton->repaint();
    }
    g.fillAll(juce::Colour(isFrontTab() ? 0xffd8d8d8 : 0xffb8b8b8));
    // The label holds its own copy of the name, so a renamed tab is brought into line here,
    // whichever listener heard of the change first.
    if (label.getText() != getButtonText())
        label.setText(getButtonText(), juce::dontSendNotification);
}

void VarnuTabButton::mouseEnter(const juce::MouseEvent& event) {
    juce::TabBarButton::mouseEnter(event);
    closeButton->shown = true;
    closeButton->repaint();
}

void VarnuTabButton::mouseExit(const juce::MouseEvent& event) {
    juce::TabBarButton::mouseExit(event);
    closeButton->shown = false;
    closeButton->repaint();
}

void VarnuTabButton::mouseDown(const juce::MouseEvent& event) {
    juce::TabBarButton::mouseDown(event);
    // The index is looked up at each press, since it shifts when tabs before this one are removed.
    for (int i = owner.getNumTabs(); --i >= 0;)
        if (owner.getTabButton(i) == this) {
            owner.setCurrentTabIndex(i);
            return;
        }
}

void VarnuTabButton::changeListenerCallback(juce::ChangeBroadcaster* source) {
    if (source == closeButton) {
        // Passed on as the button's own message: the tab component listens to the button, not to
        // the cross, and finds the tab to close from it.
        sendChangeMessage();
    } else if (project != nullptr && source == project) {
        label.setText(getButtonText(), juce::dontSendNotification);
        repaint();
    }
}

// -------------------------------------------------------------------------------------------------

VarnuTabs::VarnuTabs(AudioSystem& audioSystem, DialogRunner& dialogRunner, ProjectServices projectServices)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), audio(audioSystem), dialogs(dialogRunner),
      services(std::move(projectServices)) {
    setName("VarnuTabs");
}

VarnuTabs::~VarnuTabs() {
    // The audio system must let go of the front project before clearTabs deletes it.
    audio.clearSource();
    for (int i = getNumTabs(); --i >= 0;) {
        if (auto* project = getProject(i))
            project->removeChangeListener(this);
        if (auto* button = buttonAt(i)) {
            button->removeChangeListener(this);
            button->detachProject();
        }
    }
    // With no last tab recorded, a tab change reported while the tabs are cleared cannot reach for
    // a previous project.
    lastIndex = -1;
    clearTabs();
}

VarnuComponent* VarnuTabs::getView(int index) const {
    // Gives null for an index out of range as well as for other content, so getProject also
    // answers null in both cases.
    return dynamic_cast<VarnuComponent*>(getTabContentComponent(index));
}

VarnuProject* VarnuTabs::getProject(int index) const {
    auto* view = getView(index);
    return view != nullptr ? &view->getProject() : nullptr;
}

VarnuProject* VarnuTabs::getCurrentProject() const {
    const int index = getCurrentTabIndex();
    return index >= 0 ? getProject(index) : nullptr;
}

VarnuTabButton* VarnuTabs::buttonAt(int index) const {
    return dynamic_cast<VarnuTabButton*>(getTabbedButtonBar().getTabButton(index));
}

int VarnuTabs::findTab(const juce::File& projectFile) const {
    for (int i = 0; i < getNumTabs(); ++i)
        if (auto* project = getProject(i);
            project != nullptr && !project->isTemporary() && sameFile(project->getProjectFile(), projectFile))
            return i;
    return -1;
}

juce::String VarnuTabs::tabName(const VarnuProject& project) {
    return project.isTemporary() ? TRANS("Untitled") : project.getProjectFolder().getFileName();
}

VarnuComponent& VarnuTabs::addNewTab() {
    auto* view = new VarnuComponent(services);
    // Removed again in removeTabAt or the destructor, before the project is deleted.
    view->getProject().addChangeListener(this);
    // The balance panel's one-time warning is asked through the application's dialogs. Its texts
    // arrive translated, so they are shown as they are.
    view->getBalanceView().setWarningQuestion([this](const juce::String& title, const juce::String& message,
                                                     const juce::String& ok, const juce::String& dontShow) {
        return dialogs.askOkCancel(juce::MessageBoxIconType::InfoIcon, DialogText::outside(title),
                                   DialogText::outside(message), ok, dontShow, this);
    });
    // The last argument gives the view to the tab component, so the returned reference holds only
    // until the tab is removed.
    addTab(tabName(view->getProject()), juce::Colour(tabColour), view, true);
    setCurrentTabIndex(getNumTabs() - 1);
    return *view;
}

void VarnuTabs::removeTabAt(int index) {
    if (auto* project = getProject(index))
        project->removeChangeListener(this);
    if (auto* button = buttonAt(index)) {
        button->removeChangeListener(this);
        // The project goes with the content, before the button.
        button->detachProject();
    }
    // Removing the front tab changes the current tab on the way: that change must not touch the
    // project being removed, nor take another tab's project for it.
    lastIndex = -1;
    removeTab(index);
    // The removal may have recorded an index of its own; forgetting it makes the next switch start
    // without a previous project.
    lastIndex = -1;
}

bool VarnuTabs::closeTab(int index, bool quitIfLast) {
    if (index < 0 || index >= getNumTabs())
        return false;
    // Brought to the front so that the user sees which project the questions are about.
    if (index != getCurrentTabIndex())
        setCurrentTabIndex(index);
    VarnuProject* project = getProject(index);
    if (!confirmClose(index))
        return false;
    if (project != nullptr) {
        // Playback ends while the project still exists; removeTabAt deletes it.
        project->stop();
        audio.clearSource();
    }
    removeTabAt(index);
    if (getNumTabs() > 0) {
        // The next tab moves into the freed place, or the new last one is taken: closing 2 of tabs
        // 0 to 2 gives min(2, 1) = 1.
        setCurrentTabIndex(juce::jmin(index, getNumTabs() - 1));
    } else if (!languageChangeInProgress && quitIfLast && requestQuit) {
        requestQuit();
    }
    return true;
}

bool VarnuTabs::confirmClose(int index) {
    if (index != getCurrentTabIndex())
        setCurrentTabIndex(index);
    VarnuProject* project = getProject(index);
    if (project == nullptr)
        return true;

    if (SeparationJob* job = project->getSeparationJob(); job != nullptr && job->isRunning()) {
        // Only a Separator can tell that it is already cancelling, and then the question is not
        // asked again; any other running job is asked about.
        const auto* separator = dynamic_cast<const Separator*>(job);
        if (separator == nullptr || !separator->isCancelling()) {
            SeparationRunningQuestion question;
            DialogWindowOptions options;
            options.centreAround = this;
            if (dialogs.run(question, options) != SeparationRunningQuestion::stopSeparation)
                return false;
            juce::MouseCursor::showWaitCursor();
            job->cancel();
            project->sendChangeMessage();
            juce::MouseCursor::hideWaitCursor();
        }
    }

    // Asked after the separation is settled. Refusing here keeps the tab open but does not bring
    // back a separation cancelled above.
    if (project->modified) {
        switch (askSaveBeforeClosing(dialogs, tabName(*project), this)) {
        case SaveConfirmDialog::save:
            // Closing a temporary project deletes its song and separations: it closes only once
            // they are safely saved.
            return saveProject && saveProject(*project) == SaveOutcome::saved;
        case SaveConfirmDialog::dontSave:
            return true;
        default:
            return false;
        }
    }
    return true;
}

void VarnuTabs::currentTabChanged(int newIndex, const juce::String&) {
    // The range check covers a recorded index that no longer has a tab.
    if (lastIndex != -1 && lastIndex < getNumTabs())
        if (auto* previous = getProject(lastIndex)) {
            previous->stop();
            // Cleared before the new source is set, so that no source remains when the new index
            // is -1 or has no project.
            audio.clearSource();
            previous->sendChangeMessage();
        }
    lastIndex = newIndex;
    if (newIndex >= 0 && newIndex < getNumTabs())
        if (auto* project = getProject(newIndex)) {
            audio.setSource(project);
            project->sendChangeMessage();
        }
}

void VarnuTabs::popupMenuClickOnTab(int tabIndex, const juce::String&) {
    juce::PopupMenu menu;
    menu.addItem(closeTabItem, TRANS("Close tab"));
    if (getNumTabs() > 1)
        menu.addItem(closeOtherTabsItem, TRANS("Close other tabs"));
    // A dismissed menu returns 0, which matches neither item, so nothing happens.
    performMenuItem(tabIndex, menu.show());
}

void VarnuTabs::performMenuItem(int index, int item) {
    if (item == closeTabItem) {
        closeTab(index, true);
    } else if (item == closeOtherTabsItem) {
        // Refusals do not stop the others; the kept tab's index moves down as tabs before it go.
        int kept = index;
        // Going down, a close shifts only tabs already visited. With four tabs and 2 kept: 3
        // closes, 2 is skipped, 1 closes and the kept tab becomes 1, then 0 closes and it becomes
        // 0.
        for (int i = getNumTabs(); --i >= 0;) {
            if (i == kept)
                continue;
            if (closeTab(i, true) && i < kept)
                --kept;
        }
    }
}

juce::TabBarButton* VarnuTabs::createTabButton(const juce::String& name, int tabIndex) {
    // The base stores the new content before it asks for the button, so the project can already be
    // found by this index.
    auto* button = new VarnuTabButton(name, getTabbedButtonBar(), getProject(tabIndex));
    button->addChangeListener(this);
    return button;
}

void VarnuTabs::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff1e1e1e));
}

void VarnuTabs::childBoundsChanged(juce::Component* child) {
    // The bar is a child too, and its size must not be taken for the content's.
    if (child == nullptr || child == &getTabbedButtonBar())
        return;
    // The component takes its size from its content: a view of 800 by 600 makes it 800 by 624.
    setBounds(getX(), getY(), child->getWidth(), child->getHeight() + tabBarDepth);
}

void VarnuTabs::changeListenerCallback(juce::ChangeBroadcaster* source) {
    for (int i = 0; i < getNumTabs(); ++i) {
        if (auto* project = getProject(i); project != nullptr && source == project) {
            setTabName(i, tabName(*project));
            // The search ends at the first match; after a close the count and the indices have
            // changed, so the loop must not go on.
            return;
        }
        if (source == buttonAt(i)) {
            closeTab(i, true);
            return;
        }
    }
}
