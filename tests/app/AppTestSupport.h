#pragma once

#include "TestEnvironment.h"
#include "UiTestSupport.h"

#include "app/MainWindow.h"

#include <project/ProjectServices.h>
#include <project/SeparationJob.h>
#include <service/TokenStore.h>
#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>
#include <ui/dialogs/ScriptedDialogRunner.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// What the application's tests share beside the interface tests' support (the look, mouse events):
// a display check, the main window's fixture, and a separation job the test starts and stops by hand.
namespace apptest {

bool hasDisplay();

// The main window as the application makes it, with the test's dialog runner answering: the look
// and fonts, a login kept in memory, no separation on import and no analytics unless a test asks.
// The window is opened by the test (`openWindow`) so that it can set the settings it starts with;
// a fixture that overrides SetUp calls this one first and returns when it skipped.
template <typename Runner = ScriptedDialogRunner> class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasDisplay())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        uitest::installLook();
        service::tokenstore::keepInMemoryOnly();
        settings().setValue(settings::autoSeparate, false);
        settings().setValue(settings::enableAnalytics, false);
    }
    void TearDown() override {
        window.reset();
        settings().clear();
        if (work != juce::File())
            work.deleteRecursively();
    }

    void openWindow() {
        window = std::make_unique<MainWindow>("VARNU STEMS 2", dialogs, [this] { ++quits; });
    }
    // An empty folder of the test's own under the test environment's root, removed at the end.
    void makeWorkFolder(const juce::String& name) {
        work = testenv::root().getChildFile(name);
        work.deleteRecursively();
        work.createDirectory();
    }

    juce::PropertiesFile& settings() { return *store->getUserSettings(); }
    VarnuProject& current() { return *window->getTabs().getCurrentProject(); }

    juce::SharedResourcePointer<SettingsStore> store;
    Runner dialogs;
    std::unique_ptr<MainWindow> window;
    juce::File work;
    int quits = 0;
};

// Answers the next popup menu as a user does with the keyboard: notes the items it shows, moves
// down to the wanted one and presses return, or presses escape when that item is not there.
class MenuAnswer : private juce::Timer {
public:
    explicit MenuAnswer(juce::String wanted) : choice(std::move(wanted)) { startTimer(10); }
    juce::StringArray items;
    bool answered = false;

private:
    static void collect(juce::Component& component, juce::StringArray& titles) {
        for (auto* child : component.getChildren()) {
            if (auto* handler = child->getAccessibilityHandler();
                handler != nullptr && handler->getRole() == juce::AccessibilityRole::menuItem)
                titles.add(handler->getTitle());
            collect(*child, titles);
        }
    }

    void timerCallback() override {
        juce::Component* menu = juce::ModalComponentManager::getInstance()->getModalComponent(0);
        if (menu == nullptr)
            return;
        stopTimer();
        answered = true;
        collect(*menu, items);
        const int index = items.indexOf(choice);
        if (index < 0) {
            menu->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
            return;
        }
        for (int i = 0; i <= index; ++i)
            menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
        menu->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    }

    juce::String choice;
};

// A job that "runs" from start() until the test ends it or it is cancelled.
class ManualJob : public SeparationJob {
public:
    void start(AlgorithmType type) override {
        running = true;
        algorithm = type;
    }
    void cancel() override {
        running = false;
        ++cancels;
    }
    bool isRunning() const override { return running; }
    AlgorithmType getAlgorithmType() const override { return algorithm; }
    juce::String getLastMessage() const override { return {}; }

    bool running = false;
    int cancels = 0;
    AlgorithmType algorithm = AlgorithmType::none;
};

// Services whose projects get a ManualJob each; `lastJob` is the most recently made one.
struct ManualJobs {
    ManualJob* lastJob = nullptr;
    ProjectServices services() {
        ProjectServices s;
        s.makeSeparationJob = [this](VarnuProject&) {
            auto job = std::make_unique<ManualJob>();
            lastJob = job.get();
            return job;
        };
        return s;
    }
};

} // namespace apptest
