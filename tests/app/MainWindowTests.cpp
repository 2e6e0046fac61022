/*
 * Drives a real main window through its menus, tabs, file hand-offs, login callbacks and closing,
 * with scripted answers in place of a user. A test queues the answers in `dialogs`, triggers an
 * action on the window, and then reads the tabs, the settings, the recent files or the list of
 * dialogs shown. Answers have to be queued before the action, because the dialogs are run and
 * answered inside it. What the window passes on by change messages or hand-offs arrives through
 * the message loop, so those tests pump messages before they check. The fixture opens a window for
 * each test that is not skipped.
 */
#include "AppTestSupport.h"
#include "ServiceTestSupport.h"
#include "TestEnvironment.h"
#include "UiTestSupport.h"

#include "app/MainWindow.h"

#include <project/VarnuProject.h>
#include <service/TokenStore.h>
#include <settings/SettingsKeys.h>
#include <ui/dialogs/ScriptedDialogRunner.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A script that can also act while a dialog is shown, as a user's other programs can.
class ActingRunner : public ScriptedDialogRunner {
public:
    // Runs the pending action first and then lets the base class give the scripted answer, so the
    // action sees the application while it is still inside the dialog call. The function is moved
    // out and the member cleared before the call: an action that opens another dialog, or pumps
    // messages that do, would otherwise start itself again.
    int run(DialogComponent& content, const DialogWindowOptions& options) override {
        if (whileShowing) {
            auto action = std::move(whileShowing);
            whileShowing = nullptr;
            action();
        }
        return ScriptedDialogRunner::run(content, options);
    }
    // Good for one dialog: the next `run` uses it up, so set it just before the step that opens
    // the dialog.
    std::function<void()> whileShowing;
};

// Writes a WAV whose length follows from `seconds`, 44100 samples for the default of 1.0, with a
// different level and pitch on channel 0 than on the others. A failed write gives an empty File
// and raises no test failure here.
juce::File writeSong(const juce::File& file, double seconds = 1.0) {
    const bool written = servicetest::writeWav(file, static_cast<int>(44100 * seconds), [](int channel, int i) {
        return channel == 0 ? 0.25f * std::sin(i * 0.05f) : 0.2f * std::sin(i * 0.07f);
    });
    return written ? file : juce::File();
}

// A stored token that the menu takes as a login: its claims say it runs out in an hour.
juce::String tokenExpiringIn(int seconds) {
    // The claim is in whole seconds while the clock gives milliseconds, hence the division by
    // 1000. With 3600 the token runs out in an hour, with -1 it ran out a second ago.
    const juce::String claims =
        "{\"sub\":\"user\",\"exp\":" + juce::String(juce::Time::currentTimeMillis() / 1000 + seconds) + "}";
    // The length is counted in UTF-8 bytes without the terminating zero, so the decoded payload is
    // exactly the JSON text. The ordinary Base64 text is then turned into the URL form used
    // between the dots of a token.
    const juce::String payload =
        Auth0::toBase64Url(juce::Base64::toBase64(claims.toRawUTF8(), claims.getNumBytesAsUTF8()));
    return "header." + payload + ".signature";
}

// Collects the ids in menu order, so comparing the result with a list checks the order as well.
// Submenus are not entered, and items without a command manager, such as separators, are left out.
std::vector<int> commandItems(const juce::PopupMenu& menu) {
    std::vector<int> ids;
    for (juce::PopupMenu::MenuItemIterator it(menu, false); it.next();)
        if (it.getItem().commandManager != nullptr)
            ids.push_back(it.getItem().itemID);
    return ids;
}

// The window, the work folder, the scripted dialogs, the settings and the quit counter come from
// `WindowTest`. `ActingRunner` is passed in so that a test can also act in the middle of a dialog.
class Window : public apptest::WindowTest<ActingRunner> {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A skip in the base class only returns from the base `SetUp`, so it has to be asked for
        // here before a window is opened.
        if (IsSkipped())
            return;
        makeWorkFolder("window");
        openWindow();
    }

    // A saved project named `name` with one song in it.
    juce::File savedProject(const juce::String& name) {
        // The project lives only in this function, so the caller gets a file on disk that no tab
        // has open. For "Song" the audio is written as "Song-song.wav" beside the target folder
        // "Song", which leaves the target name free, as `saveAs` needs.
        VarnuProject project;
        project.autoSeparate = false;
        EXPECT_EQ(project.importSourceFile(writeSong(work.getChildFile(name + "-song.wav"))), "");
        EXPECT_TRUE(projectsaving::saveAs(project, work.getChildFile(name)).ok());
        return project.getProjectFile();
    }
};

TEST_F(Window, OpensAtItsSizeWithItsMenuBarAboveTheContent) {
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->getContentComponent(), &window->getMainComponent());
    EXPECT_EQ(window->getMainComponent().getWidth(), 1024);
    // The content has no height of its own: it is as high as the tabs inside it.
    EXPECT_EQ(window->getMainComponent().getHeight(), window->getTabs().getHeight());
    const auto* menuBar = window->getMenuBarComponent();
    ASSERT_NE(menuBar, nullptr);
    EXPECT_GT(menuBar->getHeight(), 0);
    EXPECT_EQ(window->getContentComponent()->getY(), menuBar->getBottom());
    EXPECT_EQ(window->getTabs().getNumTabs(), 1);
    EXPECT_FALSE(window->isResizable());
}

TEST_F(Window, MenusFollowTheLoginAndTheServerSetting) {
    struct Row {
        const char* what;
        bool loggedIn;
        bool serverChoice;
        int loginItem;
        int menus;
    };
    // Each row stores both the token and the server setting, so no row depends on what the one
    // before it left. The server choice adds a fifth menu after Help and leaves the first four
    // where they were.
    const Row rows[] = {
        {"logged out", false, false, commands::login, 4},
        {"logged in", true, false, commands::logout, 4},
        {"target server chosen", false, true, commands::login, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        service::tokenstore::store(row.loggedIn ? tokenExpiringIn(3600) : juce::String());
        settings().setValue(settings::serverChoice, row.serverChoice);
        const juce::StringArray names = window->getMenuBarNames();
        EXPECT_EQ(names.size(), row.menus);
        EXPECT_EQ(names[0], "File");
        EXPECT_EQ(names[3], "Help");
        // The login item is the sixth entry, index 5, which the expired token check below relies
        // on. Only that entry changes with the login.
        const std::vector<int> expected{commands::newProject, commands::openProject,    commands::importFile,
                                        commands::exportWav,  commands::exportStems,    row.loginItem,
                                        commands::save,       commands::exitApplication};
        EXPECT_EQ(commandItems(window->getMenuForIndex(0, "File")), expected);
        if (row.serverChoice) {
            EXPECT_EQ(names[4], "Server");
            EXPECT_EQ(commandItems(window->getMenuForIndex(4, "Server")),
                      (std::vector<int>{commands::betaServer, commands::releaseServer}));
        }
    }
    // An expired token is no login.
    service::tokenstore::store(tokenExpiringIn(-1));
    EXPECT_EQ(commandItems(window->getMenuForIndex(0, "File"))[5], commands::login);
    // Only EXPECT checks come before this, so the setting is removed even when a row fails.
    settings().removeValue(settings::serverChoice);
}

TEST_F(Window, OpeningAProjectThatIsOpenAlreadyBringsItsTabToTheFront) {
    const juce::File file = savedProject("Song");
    window->openFile(file);
    ASSERT_EQ(window->getTabs().getNumTabs(), 1) << "the empty front tab takes it";
    EXPECT_EQ(current().getProjectFile(), file);
    // A second tab is added so that the next call has something to bring forward: the count has to
    // stay at 2 while the front index goes to 0.
    window->getTabs().addNewTab();
    window->openFile(file);
    EXPECT_EQ(window->getTabs().getNumTabs(), 2);
    EXPECT_EQ(window->getTabs().getCurrentTabIndex(), 0);
    EXPECT_EQ(window->getRecentFiles().file(0), file);
}

TEST_F(Window, SavingATemporaryProjectAsksForItsPlaceAndRemembersIt) {
    window->importAudioFile(writeSong(work.getChildFile("Tune.wav")));
    ASSERT_EQ(current().getMixer().getActiveTrackCount(), 1);
    // The user picks a name for a folder, not for a file. Choosing "My Tune" gives the project
    // file "My Tune/My Tune.varnu".
    const juce::File target = work.getChildFile("My Tune");
    dialogs.then(ScriptedDialogRunner::choosing(target));
    // The `false` makes the command run before the call returns, so the chooser has been answered
    // by the next line.
    window->getCommandManager().invokeDirectly(commands::save, false);
    ASSERT_TRUE(dialogs.finished());
    const auto& chooser = dialogs.shown().back();
    EXPECT_EQ(chooser.kind, ScriptedDialogRunner::Kind::fileChooser);
    EXPECT_EQ(chooser.title, "Choose save location");
    EXPECT_EQ(chooser.choice, FileChoice::saveFile);
    EXPECT_EQ(chooser.start, juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
    EXPECT_EQ(window->getRecentFiles().file(0), target.getChildFile("My Tune.varnu"));
    // The stored list has the newest entry first, so only its start is compared and older entries
    // may follow.
    EXPECT_TRUE(
        settings().getValue(settings::recentFiles).startsWith(target.getChildFile("My Tune.varnu").getFullPathName()));
    // The tab takes its new name from a change message, which needs the message loop to run.
    testenv::pumpMessages(50);
    EXPECT_EQ(window->getTabs().getTabNames()[0], "My Tune");
    EXPECT_FALSE(current().modified);
}

TEST_F(Window, AFailedSaveSaysSo) {
    // The folder's name fits, its project file's does not.
    const juce::File file = savedProject("Short");
    window->openFile(file);
    // 252 characters fit the usual limit of 255 for one name, but with ".varnu" the project file
    // needs 252 + 6 = 258.
    const juce::File longFolder = work.getChildFile(juce::String::repeatedString("n", 252));
    ASSERT_TRUE(longFolder.createDirectory());
    // Only the project's idea of its folder changes here, no files are moved. The project is not a
    // temporary one, so the save asks for no place and the single dialog below is the error
    // message.
    current().setProjectFolder(longFolder);
    current().markModified();
    dialogs.then(ScriptedDialogRunner::pressing("Continue"));
    EXPECT_EQ(window->saveProject(current()), SaveOutcome::failed);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(dialogs.shown()[0].texts.contains("Error when saving."));
    EXPECT_TRUE(current().modified);
}

TEST_F(Window, HandOffsThatArriveWhileADialogRunsWaitForItsEnd) {
    const juce::File file = savedProject("Later");
    // Stays at -1 if the action never runs, so the comparison with 1 below also proves that the
    // dialog was shown.
    int tabsWhileShown = -1;
    dialogs.whileShowing = [&] {
        window->handOff({file.getFullPathName()});
        // The dialog's own message loop runs meanwhile.
        testenv::pumpMessages(300);
        // The tab count alone would not show a file opened too early, since an empty front tab
        // takes the project and the count stays 1. The track count on the next line tells the two
        // apart.
        tabsWhileShown = window->getTabs().getNumTabs();
        EXPECT_EQ(current().getMixer().getActiveTrackCount(), 0);
    };
    dialogs.then(ScriptedDialogRunner::closing(0));
    window->getCommandManager().invokeDirectly(commands::about, false);
    EXPECT_EQ(tabsWhileShown, 1);
    testenv::pumpMessages(300);
    EXPECT_EQ(current().getProjectFile(), file) << "handled once the dialog ended";
}

TEST_F(Window, OnlyTheAnswerToOurOwnLoginIsTaken) {
    struct Row {
        const char* what;
        juce::String item;
        juce::String pendingState;
    };
    // An item passes only if it is the callback address and its state equals the pending one. An
    // empty pending state means that no login is waiting, so even a well-formed callback is
    // dropped. The last row comes in quotation marks, and must still be seen as a callback and not
    // as a file name.
    const Row rows[] = {
        {"a callback with no login pending", "varnustems://auth/callback?code=abc&state=s1", ""},
        {"a callback with another state", "varnustems://auth/callback?code=abc&state=other", "s1"},
        {"another varnustems address", "varnustems://somewhere/else?x=1", "s1"},
        {"a quoted callback with another state", "\"varnustems://auth/callback?code=abc&state=x\"", "s1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        window->getLogin().state = row.pendingState;
        window->handOff({row.item});
        testenv::pumpMessages(100);
        EXPECT_TRUE(dialogs.shown().empty()) << "nothing is shown";
        EXPECT_EQ(window->getTabs().getNumTabs(), 1) << "nothing is opened as a file";
        EXPECT_EQ(window->getLogin().state, row.pendingState) << "the pending login still waits";
    }
    // The answer to our login, an error from the identity service, is shown.
    window->getLogin().state = "s1";
    // Queued only now: had one of the rows above opened a dialog, it would have found no answer
    // and shown up in `shown()`.
    dialogs.then(ScriptedDialogRunner::pressing("Continue"));
    window->handOff({"varnustems://auth/callback?error=access_denied&error_description=Refused&state=s1"});
    testenv::pumpMessages(100);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(dialogs.shown()[0].texts.contains("access_denied"));
    // Taking the answer uses up the state. The same callback handed in again would be in the
    // position of the first row, with no login pending.
    EXPECT_TRUE(window->getLogin().state.isEmpty());
}

TEST_F(Window, ALanguageChangeRefusedByATabChangesNothingAndClearsItsFlag) {
    std::vector<juce::StringPairArray> properties;
    window->onUserProperties = [&](const juce::StringPairArray& p) { properties.push_back(p); };
    EXPECT_EQ(window->deviceAndLanguageProperties()["cd3"], "english");
    // The unsaved change makes the only tab ask before it closes, which gives the user a way to
    // refuse the language change.
    current().markModified();
    dialogs.then(ScriptedDialogRunner::pressing("Cancel"));
    window->menuItemSelected(MainWindow::french, 2);
    // A flag left set would do harm later, because closing the last tab does not ask to quit while
    // a language change is in progress.
    EXPECT_FALSE(window->getTabs().languageChangeInProgress);
    EXPECT_EQ(window->getTabs().getNumTabs(), 1);
    // The fallback of 1000 stands for nothing stored, so a missing entry passes as well as another
    // language.
    EXPECT_NE(settings().getIntValue(settings::language, 1000), MainWindow::french);
    EXPECT_TRUE(properties.empty()) << "the analytics hear of no change";

    // Accepted: the content is new, with one empty tab.
    MainComponent* before = &window->getMainComponent();
    // `before` is kept for its address alone. The change replaces the content, so the pointer must
    // not be followed after the next call.
    dialogs.then(ScriptedDialogRunner::pressing("Don't Save"));
    window->menuItemSelected(MainWindow::french, 2);
    EXPECT_NE(&window->getMainComponent(), before);
    EXPECT_EQ(window->getContentComponent(), &window->getMainComponent());
    EXPECT_EQ(window->getTabs().getNumTabs(), 1);
    EXPECT_EQ(settings().getIntValue(settings::language, 1000), MainWindow::french);
    // The last tab was closed on the way, yet that must not end the application.
    EXPECT_EQ(quits, 0);
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_EQ(properties[0]["cd3"], "french");
    // Both properties are sent together, so a language change also repeats the device value.
    EXPECT_EQ(properties[0]["cd2"], window->deviceAndLanguageProperties()["cd2"]);
    // The old content no longer listens to the login: this would reach it otherwise.
    window->getLogin().sendSynchronousChangeMessage();
    settings().removeValue(settings::language);
}

TEST_F(Window, TheAudioDeviceDialogTellsTheAnalyticsTheDeviceItEndsWith) {
    std::vector<juce::StringPairArray> properties;
    // Set before the command runs, because the report is made during the call. Exactly one is
    // expected, with the language sent along unchanged.
    window->onUserProperties = [&](const juce::StringPairArray& p) { properties.push_back(p); };
    dialogs.then(ScriptedDialogRunner::closing(0));
    ASSERT_TRUE(window->getCommandManager().invokeDirectly(commands::selectAudioDevice, false));
    ASSERT_EQ(properties.size(), 1u);
    const auto* device = window->getAudioSystem().deviceManager.getCurrentAudioDevice();
    // This machine may have no sound card at all.
    EXPECT_EQ(properties[0]["cd2"], device != nullptr ? device->getName().toLowerCase() : juce::String("none"));
    EXPECT_EQ(properties[0]["cd3"], "english");
}

TEST_F(Window, ClosingTheWindowClosesEveryTabThenQuits) {
    window->getTabs().addNewTab();
    // The tab with unsaved changes is the last of three. Tabs are closed from the end, so its
    // question comes first and Cancel leaves all three open.
    window->getTabs().addNewTab().getProject().markModified();
    dialogs.then(ScriptedDialogRunner::pressing("Cancel"));
    window->closeButtonPressed();
    EXPECT_EQ(window->getTabs().getNumTabs(), 3);
    EXPECT_EQ(quits, 0);
    dialogs.then(ScriptedDialogRunner::pressing("Don't Save"));
    window->closeButtonPressed();
    EXPECT_EQ(window->getTabs().getNumTabs(), 0);
    // The refused attempt asked for no quit and the second one asks for exactly one, although
    // three tabs were closed.
    EXPECT_EQ(quits, 1);
}

} // namespace
