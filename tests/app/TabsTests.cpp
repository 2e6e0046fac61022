#include "AppTestSupport.h"
#include "ProjectTestSupport.h"
#include "TestEnvironment.h"
#include "UiTestSupport.h"

#include "app/MainComponent.h"
#include "app/VarnuTabs.h"

#include <engine/AudioSystem.h>
#include <project/LoginProvider.h>
#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>
#include <ui/dialogs/ScriptedDialogRunner.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Answer = ScriptedDialogRunner::Answer;

class Tabs : public ::testing::Test {
protected:
    // Also called from inside tests, where it replaces the tabs but leaves the counters and queued
    // answers alone. Both callbacks only count; a save writes nothing and returns whatever
    // `saveOutcome` says at that moment.
    void SetUp() override {
        uitest::installLook();
        tabs = std::make_unique<VarnuTabs>(audio, dialogs, jobs.services());
        tabs->setSize(1024, 274);
        tabs->saveProject = [this](VarnuProject&) {
            ++saves;
            return saveOutcome;
        };
        tabs->requestQuit = [this] { ++quits; };
    }
    // The tabs refer to the audio system, the dialogs and the jobs, so they are destroyed first. A
    // second call after a test's own `TearDown` finds an empty pointer and does nothing.
    void TearDown() override { tabs.reset(); }

    // A tab whose project has unsaved changes, or a running separation.
    VarnuProject& addTab(bool modified = false, bool separating = false) {
        // Adding a tab also makes its job, which is why `jobs.lastJob` is the right one to start
        // just below. The returned reference is valid only until the tab closes.
        auto& project = tabs->addNewTab().getProject();
        if (modified)
            project.markModified();
        if (separating)
            jobs.lastJob->start(AlgorithmType::advanced);
        return project;
    }

    // Declared before `tabs`, so that these three are destroyed after it.
    AudioSystem audio{nullptr};
    ScriptedDialogRunner dialogs;
    apptest::ManualJobs jobs;
    std::unique_ptr<VarnuTabs> tabs;
    SaveOutcome saveOutcome = SaveOutcome::saved;
    int saves = 0;
    int quits = 0;
};

// What the user is asked when a tab closes, what they answer, and what becomes of the tab and its
// separation.
TEST_F(Tabs, ClosingFollowsTheAnswersToTheQuestions) {
    struct Row {
        const char* what;
        bool modified;
        bool separating;
        std::vector<Answer> answers;
        SaveOutcome saveOutcome;
        // Whether the tab is gone at the end. It is kept apart from the cancelled separation
        // because one can happen without the other.
        bool closes;
        bool separationCancelled;
        int saves;
    };
    const Answer continuePress = ScriptedDialogRunner::pressing("Continue");
    // In the question about the separation, "Cancel" stops the separation and goes on closing,
    // while in the question about saving the same word keeps the tab open. Two names for one
    // answer keep the rows readable.
    const Answer stopPress = ScriptedDialogRunner::pressing("Cancel");
    const Answer escape = ScriptedDialogRunner::closing(0);
    const Answer save = ScriptedDialogRunner::pressing("Save");
    const Answer dontSave = ScriptedDialogRunner::pressing("Don't Save");
    const Answer cancel = ScriptedDialogRunner::pressing("Cancel");
    // The separation is settled before saving is asked about. That is why escape in the first
    // question leaves a modified project without a second one, and why "Cancel, then Cancel" ends
    // with the tab still open but its separation stopped. Only an outcome of `saved` lets a tab
    // close after Save.
    const Row rows[] = {
        {"nothing to settle", false, false, {}, SaveOutcome::saved, true, false, 0},
        {"unsaved, Don't Save", true, false, {dontSave}, SaveOutcome::saved, true, false, 0},
        {"unsaved, Cancel", true, false, {cancel}, SaveOutcome::saved, false, false, 0},
        {"unsaved, window closed",
         true,
         false,
         {ScriptedDialogRunner::closing(0)},
         SaveOutcome::saved,
         false,
         false,
         0},
        {"unsaved, Save that works", true, false, {save}, SaveOutcome::saved, true, false, 1},
        {"unsaved, Save that fails", true, false, {save}, SaveOutcome::failed, false, false, 1},
        {"unsaved, Save with no location", true, false, {save}, SaveOutcome::cancelled, false, false, 1},
        {"separating, Continue", false, true, {continuePress}, SaveOutcome::saved, false, false, 0},
        {"separating, escape", true, true, {escape}, SaveOutcome::saved, false, false, 0},
        {"separating, Cancel", false, true, {stopPress}, SaveOutcome::saved, true, true, 0},
        {"separating, Cancel, then Cancel", true, true, {stopPress, cancel}, SaveOutcome::saved, false, true, 0},
        {"separating, Cancel, then Don't Save", true, true, {stopPress, dontSave}, SaveOutcome::saved, true, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        // The tab under test gets a neighbour on each side. It has index 1, and the count goes
        // from 3 to 2 if it closes.
        addTab();
        auto& project = addTab(row.modified, row.separating);
        // Taken before the third tab is added, since that makes a newer `lastJob`.
        apptest::ManualJob* job = jobs.lastJob;
        addTab();
        for (const auto& answer : row.answers)
            dialogs.then(answer);
        saveOutcome = row.saveOutcome;

        const bool closed = tabs->closeTab(1, true);

        EXPECT_EQ(closed, row.closes);
        // Fails if a queued answer was not used, so a question that was left out is noticed.
        EXPECT_TRUE(dialogs.finished());
        EXPECT_EQ(tabs->getNumTabs(), row.closes ? 2 : 3);
        EXPECT_EQ(saves, row.saves);
        // `project` and `job` may be read only here, because a tab that closed took both with it.
        if (!row.closes) {
            EXPECT_EQ(tabs->getCurrentTabIndex(), 1) << "the refused tab stays in front";
            EXPECT_EQ(tabs->getCurrentProject(), &project);
            // The job still runs only if it was started and the user did not stop it. For "Cancel,
            // then Cancel" that is true && !true, so false.
            EXPECT_EQ(job->isRunning(), row.separating && !row.separationCancelled);
            EXPECT_EQ(project.modified, row.modified);
        }
        // A closed tab's job is gone with its project.
        if (row.separating && !row.closes) {
            EXPECT_EQ(job->cancels, row.separationCancelled ? 1 : 0);
        }
        EXPECT_EQ(quits, 0);
        TearDown();
        // `SetUp` does not reset these, so they are cleared by hand for the next row. `quits`
        // needs no reset because it has to stay 0.
        saves = 0;
        dialogs = ScriptedDialogRunner();
    }
}

TEST_F(Tabs, TheQuestionsAreTheOnesTheUserExpects) {
    addTab(true, true);
    dialogs.then(ScriptedDialogRunner::pressing("Cancel")).then(ScriptedDialogRunner::pressing("Don't Save"));
    // The `false` keeps the closing of this only tab from asking to quit.
    ASSERT_TRUE(tabs->closeTab(0, false));
    ASSERT_EQ(dialogs.shown().size(), 2u);
    const auto& separating = dialogs.shown()[0];
    EXPECT_TRUE(separating.texts.contains("Separation in progress"));
    // The button order is part of the check, as the lists are compared entry by entry.
    EXPECT_EQ(separating.buttons, juce::StringArray({"Continue", "Cancel"}));
    EXPECT_EQ(separating.centreAround, tabs.get());
    const auto& save = dialogs.shown()[1];
    EXPECT_EQ(save.title, "Save before closing?");
    // Escape is switched off for this question, while the table above shows that the window can
    // still be closed, which counts as a refusal.
    EXPECT_FALSE(save.options.escapeKeyCloses);
    EXPECT_TRUE(save.texts.joinIntoString(" ").contains("Untitled"));
}

TEST_F(Tabs, AJobAlreadyCancellingAsksNothing) {
    // Only the service client's job can be cancelling; a job that is not running asks nothing
    // either.
    addTab(false, false);
    jobs.lastJob->running = false;
    EXPECT_TRUE(tabs->closeTab(0, false));
    EXPECT_TRUE(dialogs.shown().empty());
}

TEST_F(Tabs, TheTabThatTakesTheClosedOnesPlaceComesToTheFront) {
    struct Row {
        int closed;
        int front;
    };
    // With tabs 0, 1 and 2, closing 1 moves the third tab to index 1 and shows it. Closing 2
    // leaves nothing behind it, so the one before comes forward. Closing 0 shows the old second
    // tab, now at index 0.
    for (const Row row : {Row{1, 1}, Row{2, 1}, Row{0, 0}}) {
        SCOPED_TRACE(row.closed);
        SetUp();
        std::vector<VarnuProject*> projects;
        for (int i = 0; i < 3; ++i)
            projects.push_back(&addTab());
        ASSERT_TRUE(tabs->closeTab(row.closed, true));
        // Makes the same change to the expected list, so its indexes match the tabs again and it
        // holds no pointer to the deleted project.
        projects.erase(projects.begin() + row.closed);
        EXPECT_EQ(tabs->getCurrentTabIndex(), row.front);
        EXPECT_EQ(tabs->getCurrentProject(), projects[static_cast<size_t>(row.front)]);
        EXPECT_EQ(audio.getSource(), projects[static_cast<size_t>(row.front)]) << "the front project plays";
        TearDown();
    }
}

TEST_F(Tabs, ClosingTheLastTabQuitsUnlessTheLanguageChangesOrTheCallerSaysNot) {
    struct Row {
        // A quit is asked for only when `quitIfLast` is true and no language change is running;
        // either condition alone is enough to prevent it.
        bool quitIfLast;
        bool languageChange;
        int quits;
    };
    for (const Row row : {Row{true, false, 1}, Row{false, false, 0}, Row{true, true, 0}}) {
        SetUp();
        quits = 0;
        addTab();
        tabs->languageChangeInProgress = row.languageChange;
        ASSERT_TRUE(tabs->closeTab(0, row.quitIfLast));
        EXPECT_EQ(tabs->getNumTabs(), 0);
        EXPECT_EQ(quits, row.quits);
        // With no tab left the audio system must let go of the deleted project, or it would go on
        // reading from it.
        EXPECT_EQ(audio.getSource(), nullptr);
        TearDown();
    }
}

TEST_F(Tabs, CloseOtherTabsGoesOnPastARefusal) {
    std::vector<VarnuProject*> projects;
    // Only the fourth project, i = 3, has unsaved changes, so just one question is expected.
    for (int i = 0; i < 4; ++i)
        projects.push_back(&addTab(i == 3));
    // Tabs close from the last: the fourth asks and is kept.
    dialogs.then(ScriptedDialogRunner::pressing("Cancel"));
    // Keeps the tab at index 1. Index 3 asks and is refused, 2 and then 0 close without a
    // question, so the second and fourth projects remain as 0 and 1.
    tabs->performMenuItem(1, VarnuTabs::closeOtherTabsItem);
    ASSERT_EQ(tabs->getNumTabs(), 2);
    EXPECT_EQ(tabs->getProject(0), projects[1]);
    EXPECT_EQ(tabs->getProject(1), projects[3]);
    EXPECT_EQ(quits, 0);
}

TEST_F(Tabs, TabsAreNamedAfterTheirProjectFolders) {
    auto& project = addTab();
    EXPECT_EQ(tabs->getTabNames()[0], "Untitled");
    const juce::File folder = testenv::temporaryFolder().getChildFile("Named Song");
    ASSERT_TRUE(folder.createDirectory());
    project.setProjectFolder(folder);
    // This message is delivered later by the message loop, so the name is read only after pumping.
    project.sendChangeMessage();
    testenv::pumpMessages(50);
    EXPECT_EQ(tabs->getTabNames()[0], "Named Song");
    // The test writes no project file, so the search goes by path: folder name plus ".varnu".
    // Another name in the same folder finds nothing and gives -1.
    EXPECT_EQ(tabs->findTab(folder.getChildFile("Named Song.varnu")), 0);
    EXPECT_EQ(tabs->findTab(folder.getChildFile("Other.varnu")), -1);
    folder.deleteRecursively();
}

// A mouse event on a component at a position in it.
juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position) {
    return uitest::mouseEvent(component, position);
}

TEST_F(Tabs, TheCloseButtonActsOnlyWhenReleasedOverIt) {
    addTab();
    addTab();
    // The bar hands out its buttons as the library's base type. The cast gives null for another
    // type, and the next line stops the test before it is used.
    auto* button = dynamic_cast<VarnuTabButton*>(tabs->getTabbedButtonBar().getTabButton(0));
    ASSERT_NE(button, nullptr);
    auto& close = button->getCloseButton();
    EXPECT_EQ(close.getWidth(), 20);
    EXPECT_EQ(close.getHeight(), 24);

    // Pressed, dragged away and let go elsewhere: nothing.
    close.mouseDown(mouseAt(close, {10, 12}));
    // The button is 20 wide, so x = 60 lies outside it, while (11, 13) further down is inside
    // although the mouse moved a little.
    close.mouseUp(mouseAt(close, {60, 12}));
    testenv::pumpMessages(50);
    EXPECT_EQ(tabs->getNumTabs(), 2);
    EXPECT_FALSE(close.pressed);

    close.mouseDown(mouseAt(close, {10, 12}));
    EXPECT_TRUE(close.pressed);
    close.mouseUp(mouseAt(close, {11, 13}));
    // The count is read only after the message loop has run, so a close that is put off until
    // after the mouse event is seen too.
    testenv::pumpMessages(200);
    EXPECT_EQ(tabs->getNumTabs(), 1);
}

TEST_F(Tabs, TheCloseButtonDrawsItsStates) {
    VarnuTabCloseButton close;
    // Draws the button into a new image on each call, so a changed flag shows at once without a
    // window or a repaint.
    const auto pixel = [&](int x, int y) {
        return close.createComponentSnapshot(close.getLocalBounds(), true, 1.0f).getPixelAt(x, y);
    };
    EXPECT_EQ(pixel(10, 12).getAlpha(), 0) << "hidden until the mouse is over the tab";
    close.shown = true;
    // The cross's centre at (10, 12); the circle from (5, 7), 10 wide.
    EXPECT_EQ(pixel(10, 12).withAlpha(1.0f), juce::Colour(0xffb0b0b0));
    close.hovered = true;
    EXPECT_EQ(pixel(10, 12).withAlpha(1.0f), juce::Colour(0xff404040));
    // The circle spans y from 7 to 17, so (10, 8) is just inside its upper edge and away from the
    // centre of the cross. Setting the alpha to 1 compares the colour alone, however transparent
    // it was drawn.
    EXPECT_EQ(pixel(10, 8).withAlpha(1.0f), juce::Colour(0xff808080)) << "the circle";
    // `hovered` is still set, so this also shows that the pressed colour wins over the hovered
    // one.
    close.pressed = true;
    EXPECT_EQ(pixel(10, 12).withAlpha(1.0f), juce::Colour(0xff303030));
}

TEST_F(Tabs, MainComponentFollowsTheTabsAndLeavesTheLogin) {
    // A login that has no tokens and serves only as a sender of change messages.
    struct Login : LoginProvider {
        juce::String getStoredToken() const override { return {}; }
        juce::String getAccessToken() override { return {}; }
        void useAccessToken(const juce::String&) override {}
    } login;
    ScriptedDialogRunner runner;
    {
        // Built inside the inner block so that it is destroyed while `login` still exists, which
        // is what the message after the block needs.
        MainComponent content(login, audio, runner, {});
        EXPECT_EQ(content.getWidth(), 1024);
        EXPECT_EQ(content.getHeight(), 274);
        EXPECT_EQ(content.getTabs().getNumTabs(), 1);
        // The size is passed upwards: the view's 500 plus 24 for the tab bar gives the tabs 524,
        // and the content takes the same height.
        content.getTabs().getView(0)->setSize(1024, 500);
        EXPECT_EQ(content.getTabs().getHeight(), 524);
        EXPECT_EQ(content.getHeight(), 524);
    }
    // Had the content stayed a listener, this message would reach a deleted object.
    login.sendSynchronousChangeMessage();
}

// A tab's balance panel asks its one-time warning through the application's dialogs; declining it
// ("Do not show this again") is remembered.
TEST_F(Tabs, TheBalanceWarningIsAskedThroughTheApplicationsDialogs) {
    // The settings store is shared by whoever holds such a pointer, so a value set here outlives
    // the test's own objects. The warning is switched on explicitly and does not depend on what
    // ran before.
    juce::SharedResourcePointer<SettingsStore> store;
    store->getUserSettings()->setValue(settings::showRebalanceWarning, true);
    auto& view = tabs->addNewTab();
    auto& project = view.getProject();
    project.refreshSettings();
    using namespace testsupport;
    // One second of sound for three tracks: 44100 samples at 44100 Hz, with 441 Hz giving a period
    // of 100 samples. The levels add up to 0.5 + 0.3 + 0.2 = 1.0.
    addSeparatedResult(project, AlgorithmType::advanced, 44100.0, 44100, sine(441.0, 44100.0, 0.5f),
                       sine(441.0, 44100.0, 0.3f), sine(441.0, 44100.0, 0.2f));
    project.selectAlgorithm(AlgorithmType::advanced);
    // Delivered before the call returns, so the balance view can be checked on the next line
    // without pumping messages.
    project.sendSynchronousChangeMessage();
    ASSERT_TRUE(view.getBalanceView().isEnabled());

    dialogs.then(ScriptedDialogRunner::pressing("Do not show this again"));
    auto& triangle = view.getBalanceView().getTriangle();
    // Halfway across and a little below the middle, to land well within the triangle. A size of
    // 200 by 100 would give (100, 60).
    const juce::Point<float> centre(triangle.getWidth() / 2.0f, triangle.getHeight() * 0.6f);
    triangle.mouseDown(uitest::mouseEvent(triangle, centre));
    triangle.mouseUp(uitest::mouseEvent(triangle, centre));
    ASSERT_TRUE(dialogs.finished());
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].kind, ScriptedDialogRunner::Kind::okCancel);
    EXPECT_EQ(dialogs.shown()[0].title, "Info");
    EXPECT_EQ(dialogs.shown()[0].icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ(dialogs.shown()[0].buttons, (juce::StringArray{"Ok", "Do not show this again"}));
    // The fallback is true, so a false here can only come from a stored value.
    EXPECT_FALSE(store->getUserSettings()->getBoolValue(settings::showRebalanceWarning, true));
    store->getUserSettings()->setValue(settings::showRebalanceWarning, true);
}

} // namespace
