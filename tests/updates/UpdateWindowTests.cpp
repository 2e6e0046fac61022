/*
 * Drives the main window's update check end to end against a local HTTPS server, and the progress
 * dialog on its own. A test writes the feed with offer(), queues the answers to the coming dialogs
 * and calls checkForUpdates(), whose request the server answers from feedText. If the answers lead
 * to a download, it goes on in the updater's thread after the call returns, so the tests pump
 * messages until the dialog shows the state they expect. Answers have to be queued before the
 * call, because the dialogs are run inside it.
 */
#include "AppTestSupport.h"
#include "TestEnvironment.h"
#include "TestHttpsServer.h"
#include "UiTestSupport.h"

#include "app/MainWindow.h"

#include <service/ServiceConstants.h>
#include <service/TokenStore.h>
#include <settings/SettingsKeys.h>
#include <ui/dialogs/DownloadProgressDialog.h>
#include <ui/dialogs/ScriptedDialogRunner.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// 30000 bytes make three full passes of 8192 and a rest of 5424, so a complete download needs more
// than one read.
const std::string installer(30000, 'i');

class UpdateCheck : public apptest::WindowTest<> {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A skip in the base class only leaves the base SetUp(), so it has to be asked for here
        // before the window is used.
        if (IsSkipped())
            return;
        // feedText is read at each request, not when the handler is set, so a test may change the
        // feed between two checks.
        server.setHandler([this](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/feed.xml") {
                res.set_content(feedText, "application/xml");
            } else if (req.path == "/inst/varnu-stems-9.0.0-linux.sh") {
                res.set_content(installer, "application/octet-stream");
            } else if (req.path == "/inst/stall.sh") {
                serveStalling(res, std::string_view(installer).substr(0, 10000), stall);
            } else {
                res.status = 404;
            }
        });
        makeWorkFolder("updates");
        openWindow();
        window->setUpdateFeedUrl(server.url("/feed.xml"));
    }
    // Clearing stall first lets a response held by /inst/stall.sh come to its end before the base
    // class tears down.
    void TearDown() override {
        stall = false;
        WindowTest::TearDown();
    }

    // The Windows entry comes first and has the higher version 99.0, so a check that took the
    // wrong system's entry would show up in every test that uses this feed. The version goes into
    // the XML unescaped.
    void offer(const juce::String& version, const juce::String& path = "/inst/varnu-stems-9.0.0-linux.sh") {
        feedText = ("<varnu_stems_update><windows version=\"99.0\" url=\"https://x/w.exe\"/><linux version=\"" +
                    version + "\" url=\"" + juce::String(server.url(path.toStdString())) + "\"/></varnu_stems_update>")
                       .toStdString();
    }
    // Has the window fill in a fresh info each time, so the result is the state at the moment of
    // the call.
    bool commandActive() {
        juce::ApplicationCommandInfo info(commands::checkForUpdates);
        window->getCommandInfo(commands::checkForUpdates, info);
        return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    }
    // Null when there is no download window or its content is of another type.
    DownloadProgressDialog* progress() {
        auto* w = window->getDownloadWindow();
        return w == nullptr ? nullptr : dynamic_cast<DownloadProgressDialog*>(w->getContentComponent());
    }
    // Pumps messages while waiting, since the dialog hears from the download on the message
    // thread. The last pump delivers what the thread posted just before it ended. Running out of
    // turns is not reported here; the caller's own checks have to notice it.
    void waitForThreadEnd() {
        for (int i = 0; i < 1000 && window->getUpdater().isThreadRunning(); ++i)
            testenv::pumpMessages(10);
        testenv::pumpMessages(50);
    }

    TestHttpsServer server;
    std::string feedText;
    std::atomic<bool> stall{true};
};

TEST_F(UpdateCheck, TellsTheOutcomeOfTheFeed) {
    struct Case {
        const char* name;
        std::string feed;
        const char* title;
        const char* message;
    };
    const juce::String running = service::applicationVersion;
    // offer() serves as a builder here: its text is copied out of feedText, and each case puts its
    // own feed back before the check.
    offer(running);
    const std::string same = feedText;
    offer("0.1");
    const std::string older = feedText;
    const Case cases[] = {
        {"same", same, "You're up-to-date!", "is currently the newest version available."},
        {"older", older, "You're up-to-date!", "is currently the newest version available."},
        {"not a feed", "<html>no</html>", "Error when checking for update.", nullptr},
        {"only windows", "<varnu_stems_update><windows version=\"99.0\" url=\"https://x/w.exe\"/></varnu_stems_update>",
         "Error when checking for update.", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feedText = c.feed;
        dialogs.then(ScriptedDialogRunner::pressing("OK"));
        window->checkForUpdates();
        // Must hold before back() is used below, which needs at least one dialog shown.
        ASSERT_TRUE(dialogs.finished());
        const auto& shown = dialogs.shown().back();
        EXPECT_EQ(shown.texts[0], c.title);
        // Error cases carry no message, so only their title is compared.
        if (c.message != nullptr) {
            // The dialog's texts are joined and cut after the title, so the rest must be exactly
            // this sentence, however the dialog splits it into pieces.
            EXPECT_EQ(shown.texts.joinIntoString(" ").fromFirstOccurrenceOf(c.title, false, false).trim(),
                      "VARNU STEMS " + running + " " + c.message);
        }
        EXPECT_EQ(window->getDownloadWindow(), nullptr);
    }

    // An unreachable feed is an error too.
    window->setUpdateFeedUrl(server.url("/gone.xml"));
    // The server answers /gone.xml with 404, whatever feedText still holds.
    dialogs.then(ScriptedDialogRunner::pressing("OK"));
    window->checkForUpdates();
    EXPECT_EQ(dialogs.shown().back().texts[0], "Error when checking for update.");
}

TEST_F(UpdateCheck, DownloadsTheNewerVersionWhereTheUserSays) {
    offer("9.0.0");
    const juce::File destination = work.getChildFile("installer.sh");
    // The answers are used in order: OK to the question, then the destination for the file
    // chooser.
    dialogs.then(ScriptedDialogRunner::pressing("OK")).then(ScriptedDialogRunner::choosing(destination));
    window->checkForUpdates();
    ASSERT_TRUE(dialogs.finished());
    const auto& question = dialogs.shown()[0];
    EXPECT_EQ(question.texts[0], "Version 9.0.0 is available");
    EXPECT_TRUE(question.texts.joinIntoString(" ").contains(
        "You are running " + juce::String(service::applicationVersion) + ". Click OK to download the update."));
    const auto& chooser = dialogs.shown()[1];
    EXPECT_EQ(chooser.kind, ScriptedDialogRunner::Kind::fileChooser);
    EXPECT_EQ(chooser.title, "Download Update");
    EXPECT_EQ(chooser.choice, FileChoice::saveFile);
    // The proposed name is the last part of the offered address, placed on the desktop.
    EXPECT_EQ(
        chooser.start,
        juce::File::getSpecialLocation(juce::File::userDesktopDirectory).getChildFile("varnu-stems-9.0.0-linux.sh"));

    // The window is already there when checkForUpdates() returns. The assertion stops the test
    // before the null pointer would be used below.
    ASSERT_NE(progress(), nullptr);
    EXPECT_EQ(window->getDownloadWindow()->getName(), "Download update");
    waitForThreadEnd();
    EXPECT_EQ(progress()->getStatusText(), "Download complete.");
    EXPECT_EQ(progress()->getButtonText(), "OK");
    EXPECT_EQ(destination.loadFileAsString().toStdString(), installer);
    // The button now closes the window.
    progress()->buttonClicked(nullptr);
    // The window is hidden rather than removed, so getDownloadWindow() still has to return it
    // here.
    EXPECT_FALSE(window->getDownloadWindow()->isVisible());
}

// Declines at each of the two points: the first check ends at the question, the second at the file
// chooser. That makes 1 + 2 = 3 dialogs, and neither check may start a thread.
TEST_F(UpdateCheck, StopsWhenTheUserDeclines) {
    offer("9.0.0");
    dialogs.then(ScriptedDialogRunner::closing(0));
    window->checkForUpdates();
    dialogs.then(ScriptedDialogRunner::pressing("OK")).then(ScriptedDialogRunner::closing(0));
    window->checkForUpdates();
    EXPECT_TRUE(dialogs.finished());
    EXPECT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(window->getDownloadWindow(), nullptr);
    EXPECT_FALSE(window->getUpdater().isThreadRunning());
}

TEST_F(UpdateCheck, InactiveUntilTheDownloadThreadHasEnded) {
    offer("9.0.0", "/inst/stall.sh");
    const juce::File destination = work.getChildFile("installer.sh");
    EXPECT_TRUE(commandActive());
    dialogs.then(ScriptedDialogRunner::pressing("OK")).then(ScriptedDialogRunner::choosing(destination));
    window->checkForUpdates();
    // The server sends 10000 bytes and then holds the connection. One pass of 8192 is reported;
    // the remaining 1808 do not fill a second, so the status stays at this text.
    for (int i = 0; i < 500 && progress()->getStatusText() != "8192 bytes downloaded"; ++i)
        testenv::pumpMessages(10);
    EXPECT_EQ(progress()->getStatusText(), "8192 bytes downloaded");
    EXPECT_FALSE(commandActive());

    // Cancel asks the thread to stop; until it has ended the check stays off.
    progress()->buttonClicked(nullptr);
    EXPECT_TRUE(window->getUpdater().threadShouldExit());
    EXPECT_FALSE(commandActive());
    waitForThreadEnd();
    EXPECT_EQ(progress()->getStatusText(), "Download cancelled.");
    EXPECT_EQ(progress()->getButtonText(), "OK");
    EXPECT_TRUE(commandActive());
    // The file did not exist before, and a cancelled download must not leave a partial one.
    EXPECT_FALSE(destination.exists());
}

TEST(DownloadProgress, ShowsEachMessage) {
    uitest::installLook();
    // The dialog's constructor takes a thread; this one is never started.
    struct Idle : juce::Thread {
        Idle() : juce::Thread("idle") {}
        void run() override {}
    } thread;
    juce::ActionBroadcaster messages;
    DownloadProgressDialog dialog(thread, messages, "9.0.0");
    const std::pair<const char*, const char*> cases[] = {
        {"STARTING DOWNLOAD", "0 bytes downloaded"}, {"8192", "8192 bytes downloaded"},  {"FAILED", "Download failed."},
        {"CANCELLED", "Download cancelled."},        {"COMPLETE", "Download complete."},
    };
    // One dialog takes all messages in turn, so each status must replace the one before it. They
    // are handed over directly, which needs no message loop.
    for (const auto& [message, status] : cases) {
        SCOPED_TRACE(message);
        dialog.actionListenerCallback(message);
        EXPECT_EQ(dialog.getStatusText(), status);
    }
    EXPECT_EQ(dialog.getButtonText(), "OK");
    EXPECT_EQ(dialog.getWidth(), 600);
    EXPECT_EQ(dialog.getHeight(), 150);
}

} // namespace
