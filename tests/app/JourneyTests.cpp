#include "AppTestSupport.h"
#include "FreePort.h"
#include "ServiceTestSupport.h"
#include "TestEnvironment.h"
#include "UiTestSupport.h"

#include "app/MainWindow.h"

#include <project/VarnuProject.h>
#include <service/LocalServiceStarter.h>
#include <service/ServiceConfig.h>
#include <service/ServiceConstants.h>
#include <service/TokenStore.h>
#include <settings/SettingsKeys.h>
#include <ui/dialogs/DownloadProgressDialog.h>
#include <ui/dialogs/ScriptedDialogRunner.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

juce::File writeSong(const juce::File& file, double seconds) {
    const int frames = static_cast<int>(44100 * seconds);
    // Clicks of noise for drums, the same on both sides.
    std::vector<float> drums(static_cast<size_t>(frames));
    juce::Random random(7);
    for (int i = 0; i < frames; ++i)
        drums[static_cast<size_t>(i)] = (i % 11025) < 400 ? 0.4f * (random.nextFloat() - 0.5f) : 0.0f;
    // A tone for a voice in the middle, a chord for the rest spread wide.
    const bool written = servicetest::writeWav(file, frames, [&](int channel, int i) {
        const float t = static_cast<float>(i) / 44100.0f;
        const float voice = 0.2f * std::sin(2.0f * juce::MathConstants<float>::pi * 440.0f * t);
        const float chord = 0.1f * std::sin(2.0f * juce::MathConstants<float>::pi * 196.0f * t);
        return voice + drums[static_cast<size_t>(i)] + (channel == 0 ? chord : -chord);
    });
    return written ? file : juce::File();
}

// Pictures of the window as a user sees it (menu bar and content), into $VARNU_SCREENSHOT_DIR when
// it is set (scripts/update-ui-snapshots-style refresh of docs/ui), else beside the test's files.
void screenshot(juce::Component& window, const juce::String& name) {
    const char* folder = std::getenv("VARNU_SCREENSHOT_DIR");
    const juce::File directory = folder != nullptr ? juce::File(folder) : testenv::root();
    const juce::Image image = window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f);
    juce::FileOutputStream out(directory.getChildFile(name + ".png"));
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(image, out);
}

using testenv::waitFor;

// A service of its own on a free port, with its data (and the certificate the client trusts) in
// the test's folder; a login of its own that never touches a stored one. The window starts the
// service when it first needs it.
class Journey : public apptest::WindowTest<> {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        const juce::File program = service::LocalServiceStarter::defaultProgram();
        if (!program.existsAsFile())
            GTEST_SKIP() << "the local service is not built: " << program.getFullPathName();
        makeWorkFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ::setenv("XDG_DATA_HOME", work.getChildFile("data").getFullPathName().toRawUTF8(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        port = servicetest::freePort();
        ASSERT_GT(port, 0);
        service::setServerOverride("https://localhost:" + juce::String(port));
        settings().setValue(settings::importConfirm, false);
    }
    void TearDown() override {
        WindowTest::TearDown();
        service::setServerOverride({});
    }

    int port = 0;
};

// The whole way of one song through the window: imported with the import command, separated by
// the local service that the window starts for it (with the login that needs no browser), saved,
// and the window closed with nothing left running.
TEST_F(Journey, ASongIsImportedSeparatedAndSavedAndNothingIsLeftRunning) {
    settings().setValue(settings::autoSeparate, true);
    openWindow();
    EXPECT_EQ(window->getMainComponent().getWidth(), 1024);
    ASSERT_NE(window->getMenuBarComponent(), nullptr);
    testenv::pumpMessages(200);
    screenshot(*window, "main-window-empty");

    const juce::File song = writeSong(work.getChildFile("Journey Song.wav"), 4.0);
    dialogs.then(ScriptedDialogRunner::choosing(song));
    ASSERT_TRUE(window->getCommandManager().invokeDirectly(commands::importFile, false));
    ASSERT_TRUE(dialogs.finished());
    EXPECT_EQ(dialogs.shown()[0].title, "Import audio file");
    VarnuProject* project = window->getTabs().getCurrentProject();
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->getMixer().getActiveTrackCount(), 1);
    EXPECT_TRUE(window->getLocalService().startedService()) << "started on demand";
    testenv::pumpMessages(200);
    screenshot(*window, "main-window-song");

    const bool separated =
        waitFor([&] { return project->getMixer().getActiveTrackCount() == 3; }, std::chrono::seconds(300));
    ASSERT_TRUE(separated) << "last progress: "
                           << (project->getSeparationJob() != nullptr ? project->getSeparationJob()->getLastMessage()
                                                                      : juce::String("no job"));
    EXPECT_TRUE(dialogs.shown().size() == 1) << "the login needed no dialog";
    testenv::pumpMessages(300);
    screenshot(*window, "main-window-separated");

    const juce::File target = work.getChildFile("Journey");
    dialogs.then(ScriptedDialogRunner::choosing(target));
    ASSERT_TRUE(window->getCommandManager().invokeDirectly(commands::save, false));
    EXPECT_TRUE(target.getChildFile("Journey.varnu").existsAsFile());
    EXPECT_TRUE(target.getChildFile("Resources/Advanced/vocals.wav").existsAsFile());
    EXPECT_FALSE(project->modified);

    window->closeButtonPressed();
    EXPECT_EQ(window->getTabs().getNumTabs(), 0);
    EXPECT_EQ(quits, 1);
    window.reset();
    EXPECT_FALSE(service::LocalServiceStarter::answers(port)) << "the local service stopped with the window";
}

// The separation options' cancel button stops a real separation on the local service: the job
// ends, the algorithm is back to "not separated", no result is left, and the song plays on.
TEST_F(Journey, CancellingASeparationThroughThePanelStopsItOnTheService) {
    openWindow();
    // Long enough that the separation is still at work when the cancel arrives.
    const juce::File song = writeSong(work.getChildFile("Long Song.wav"), 90.0);
    dialogs.then(ScriptedDialogRunner::choosing(song));
    ASSERT_TRUE(window->getCommandManager().invokeDirectly(commands::importFile, false));
    VarnuComponent* view = window->getTabs().getView(window->getTabs().getCurrentTabIndex());
    ASSERT_NE(view, nullptr);
    VarnuProject& project = view->getProject();
    ASSERT_EQ(project.getMixer().getActiveTrackCount(), 1);
    SeparationJob* job = project.getSeparationJob();
    ASSERT_NE(job, nullptr);

    auto& panel = view->getSeparationOptions();
    auto& advanced = panel.getButton(AlgorithmType::advanced);
    advanced.mouseDown(uitest::mouseEvent(advanced, {5.0f, 5.0f}));
    ASSERT_TRUE(
        waitFor([&] { return job->isRunning() && job->getLastMessage().isNotEmpty(); }, std::chrono::seconds(120)))
        << "the separation did not begin: " << job->getLastMessage();
    EXPECT_EQ(project.getAlgorithmState(AlgorithmType::advanced), AlgorithmState::separating);
    ASSERT_TRUE(panel.getCancelButton().isVisible());

    auto& cancel = panel.getCancelButton();
    cancel.mouseDown(uitest::mouseEvent(cancel, {5.0f, 5.0f}));
    testenv::pumpMessages(100);
    EXPECT_FALSE(job->isRunning());
    EXPECT_FALSE(panel.getCancelButton().isVisible());
    EXPECT_EQ(project.getAlgorithmState(AlgorithmType::advanced), AlgorithmState::notSeparated);
    EXPECT_FALSE(project.getTrackFile(AlgorithmType::advanced, TrackKind::vocals).existsAsFile());
    EXPECT_EQ(project.getMixer().getActiveTrackCount(), 1) << "the song is still loaded";

    dialogs.then(ScriptedDialogRunner::pressing("Don't Save"));
    window->closeButtonPressed();
    EXPECT_TRUE(dialogs.finished());
}

// "Check for updates..." against the local service's own feed: it offers a newer version with the
// checksum of the installer it serves, and the window downloads it where the user says, checks it
// against that checksum and calls it complete.
TEST_F(Journey, AnUpdateTheLocalServiceOffersIsDownloadedWholeAndChecked) {
    openWindow();
    const juce::String origin = "https://localhost:" + juce::String(port);
    ASSERT_EQ(window->getLocalService().ensureRunning(origin, service::LocalServiceStarter::defaultProgram(),
                                                      std::chrono::seconds(60), {"--offer-version", "99.0.0"}),
              "");
    window->setUpdateFeedUrl(origin + "/" + juce::URL(service::updateFeedUrl).getSubPath());
    const juce::File destination = work.getChildFile("Downloads").getChildFile("update");
    destination.getParentDirectory().createDirectory();
    dialogs.then(ScriptedDialogRunner::pressing("OK")).then(ScriptedDialogRunner::choosing(destination));
    window->checkForUpdates();
    ASSERT_TRUE(dialogs.finished());
    EXPECT_EQ(dialogs.shown()[0].texts[0], "Version 99.0.0 is available");
    auto* download = window->getDownloadWindow();
    ASSERT_NE(download, nullptr);
    auto* progress = dynamic_cast<DownloadProgressDialog*>(download->getContentComponent());
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(waitFor([&] { return !window->getUpdater().isThreadRunning(); }, std::chrono::seconds(120)));
    testenv::pumpMessages(100);
    EXPECT_EQ(progress->getStatusText(), "Download complete.");
    EXPECT_GT(destination.getSize(), 0);
    EXPECT_NE(::access(destination.getFullPathName().toRawUTF8(), X_OK), 0) << "nothing downloaded is made runnable";
    const juce::Array<juce::File> left = destination.getParentDirectory().findChildFiles(
        juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no);
    EXPECT_EQ(left.size(), 1) << "no temporary file is left beside it";
}

} // namespace
