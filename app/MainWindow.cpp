/*
 * Runs the application's main window: menu items, key presses, action messages and hand-offs from
 * later launches all end in the same flows on the current project tab. Commands pass through
 * perform, while commandState supplies a fresh snapshot for describing them. Each longer action
 * holds a BusyScope, and hand-offs wait in a queue until no scope and no modal dialog is left. The
 * constructor restores the settings and the language before it builds the content, and a language
 * change closes the tabs and builds a new content with the same wiring. The destructor undoes the
 * registrations before it frees what they point to.
 */
#include "app/MainWindow.h"

#include "app/LaunchArguments.h"

#include <analytics/UsageAnalytics.h>
#include <platform/Launcher.h>
#include <project/StemExport.h>
#include <project/VarnuProject.h>
#include <service/Http.h>
#include <service/Separator.h>
#include <service/ServiceConfig.h>
#include <settings/SettingsKeys.h>
#include <ui/dialogs/DialogComponent.h>
#include <ui/dialogs/DownloadProgressDialog.h>
#include <ui/dialogs/ShortcutEditor.h>
#include <updates/Feed.h>

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

namespace {

constexpr int tooltipDelayMs = 700;
// In a hand-off this item makes the item after it a song to import, instead of a project file or
// address to classify.
constexpr const char* importOption = "--import";
// Semicolon-separated patterns for the file chooser only. A song from a hand-off or an action
// message reaches importAudioFile without passing through this list.
constexpr const char* importPatterns = "*.wav;*.mp3;*.aiff;*.aif;*.aifc;*.aac;*.m4a;*.flac";

juce::File userFolder(juce::File::SpecialLocationType type) {
    return juce::File::getSpecialLocation(type);
}

// The audio device choice, as a dialog the runner can show.
class AudioDeviceDialog : public DialogComponent {
public:
    // The numbers allow zero to two input channels and ask for exactly two outputs. The flags
    // leave out MIDI inputs and outputs, list channels as stereo pairs and keep the advanced
    // settings in view.
    explicit AudioDeviceDialog(juce::AudioDeviceManager& manager)
        : selector(manager, 0, 2, 2, 2, false, false, true, false) {
        addAndMakeVisible(selector);
        setSize(400, 500);
    }
    void resized() override { selector.setBounds(getLocalBounds()); }

private:
    juce::AudioDeviceSelectorComponent selector;
};

// The shortcut editor's window: closed by its button or the escape key, it reports that instead of
// only hiding.
class ShortcutEditorWindow : public juce::DialogWindow {
public:
    explicit ShortcutEditorWindow(std::function<void()> closed)
        : juce::DialogWindow(TRANS("Edit Keyboard Shortcuts"), juce::Colours::lightgrey, true, true),
          onClose(std::move(closed)) {
        setUsingNativeTitleBar(true);
        setResizable(false, false);
    }
    // The callback must not delete this window directly, because this method is still running on
    // it. The owner therefore puts the deletion off to a later message.
    void closeButtonPressed() override {
        setVisible(false);
        onClose();
    }
    bool escapeKeyPressed() override {
        closeButtonPressed();
        return true;
    }

private:
    std::function<void()> onClose;
};

} // namespace

// -------------------------------------------------------------------------------------------------

MainWindow::BusyScope::BusyScope(MainWindow& w) : window(w) {
    // A count rather than a flag, because scopes nest. The import command takes it to 1 in perform
    // and to 2 in importAudioFile; the inner return brings it to 1, and only the end of perform
    // brings it back to 0.
    ++window.busyDepth;
}

// Only the end of the outermost scope wakes the queue. The wake-up is a posted message, so waiting
// items are handled after the current call has returned, not in the middle of it.
MainWindow::BusyScope::~BusyScope() {
    if (--window.busyDepth == 0 && !window.pendingHandOffs.empty())
        window.handOffDrain.triggerAsyncUpdate();
}

MainWindow::MainWindow(const juce::String& title, DialogRunner& dialogRunner, std::function<void()> quitRequest)
    : juce::DocumentWindow(
          title, juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::allButtons, true),
      dialogs(dialogRunner), requestQuit(std::move(quitRequest)) {
    // The action captures this window, which is why the destructor begins by cancelling an update
    // that may still be queued.
    handOffDrain.action = [this] { handlePendingHandOffs(); };
    // Before the content: a title bar of our own changes the window's borders, and the content
    // would be stretched to fill the difference.
    setUsingNativeTitleBar(true);
    juce::PropertiesFile& settings = *settingsStore->getUserSettings();

    // The login's asynchronous Login and Logout go through the commands, like the menu's.
    auth.setCommandInvokers([this] { commandManager->invokeDirectly(commands::login, true); },
                            [this] { commandManager->invokeDirectly(commands::logout, true); });
    recentFiles.restore(settings.getValue(settings::recentFiles));
    // Whether the tooltip window exists is itself the on or off state: commandState and
    // toggleHelpTips test the pointer and keep no separate flag.
    if (settings.getBoolValue(settings::tooltipsEnabled, settings::defaults::tooltipsEnabled))
        tooltipWindow = std::make_unique<juce::TooltipWindow>(this, tooltipDelayMs);

    // Null when no device has been stored yet. The XML is only lent to the audio system and is
    // freed at the end of this constructor.
    const std::unique_ptr<juce::XmlElement> savedDevice = settings.getXmlValue(settings::audioDevice);
    audioSystem = std::make_unique<AudioSystem>(savedDevice.get());
    updater = std::make_unique<updates::Updater>(settings.getBoolValue(settings::testMode, settings::defaults::testMode)
                                                     ? service::testUpdateFeedUrl
                                                     : service::updateFeedUrl);
    // The language comes before the content so that the first window is already translated; on the
    // first start, the system's language.
    applyLanguage(settings.containsKey(settings::language)
                      ? settings.getIntValue(settings::language, settings::defaults::language)
                      : i18n::systemLanguage(),
                  languageSelection, settings);

    // selectLanguage builds its replacement content with the same services and the same two
    // callbacks. A callback added here has to be added there too, or it is lost after the first
    // language change.
    mainComponent = std::make_unique<MainComponent>(auth, *audioSystem, dialogs, makeProjectServices());
    mainComponent->getTabs().saveProject = [this](VarnuProject& project) { return saveProject(project); };
    mainComponent->getTabs().requestQuit = [this] {
        if (requestQuit)
            requestQuit();
    };
    // The window only borrows the content; mainComponent stays the owner. The true makes the
    // window resize with its content, which is how a size change in followTabs reaches the window.
    setContentNonOwned(mainComponent.get(), true);

    setApplicationCommandManagerToWatch(&commandManager.getObject());
    // Needs the content in place: registering asks getCommandInfo about each command, and that
    // goes through commandState to the current tab.
    registerCommands();
    addKeyListener(commandManager->getKeyMappings());
    dropImportUpdater->addActionListener(this);

    // The size is already the right one here, taken over from the content, so this only moves the
    // window to the middle of the screen before it is shown.
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
    setResizable(false, false);
    // Takes away the maximise button that allButtons gave in the base constructor, since the
    // window's size follows its tabs and is not the user's to choose.
    setTitleBarButtonsRequired(juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
    setMenuBar(this);
}

// The order matters throughout: first whatever can still call back into this window, then the
// registrations that hold its address, then the content, and last the audio system that the
// content uses.
MainWindow::~MainWindow() {
    handOffDrain.cancelPendingUpdate();
    // The shortcut editor edits the shared key mappings and listens to them: it goes first.
    shortcutEditor.reset();
    // The progress window stops listening, then the download thread is stopped and waited for.
    downloadWindow.reset();
    updater.reset();
    // The menu bar, the watched command manager, the key listener and the first command target are
    // all plain pointers to or from this window, so each is withdrawn while both ends still exist.
    setMenuBar(nullptr);
    setApplicationCommandManagerToWatch(nullptr);
    removeKeyListener(commandManager->getKeyMappings());
    commandManager->setFirstCommandTarget(nullptr);
    // Both invokers captured this window; empty ones keep a late login or logout from calling into
    // it.
    auth.setCommandInvokers({}, {});

    audioSystem->clearSource();
    // Only a callback added by attachPlayerIfDeviceOpened is removed here; the flag is set nowhere
    // else in these flows.
    if (playerAttachedLater)
        audioSystem->deviceManager.removeAudioCallback(&audioSystem->player);
    dropImportUpdater->removeActionListener(this);
    // The window lets go of the borrowed content before its owner deletes it.
    clearContentComponent();
    // The tabs with their projects go before the audio system, whose player they may still name.
    mainComponent.reset();
    audioSystem.reset();
    tooltipWindow.reset();
}

// Called for the first content and again for each replacement. The separation factory and the
// login field both hold the address of auth, so auth has to outlive every project that was given
// these services.
ProjectServices MainWindow::makeProjectServices() {
    ProjectServices services;
    services.makeSeparationJob = Separator::factory(&auth);
    services.login = &auth;
    services.usageEvents = analytics::logEvent;
    services.userProperties = analytics::setUserProperties;
    return services;
}

// Both halves are needed: the counter covers work that shows no dialog, such as a running import,
// and the modal count covers dialogs that were opened without a BusyScope.
bool MainWindow::isBusy() const {
    return busyDepth > 0 || juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
}

// -------------------------------------------------------------------------------------------------
// Commands

void MainWindow::registerCommands() {
    // Starts from nothing so that it can run again after a language change, when each command's
    // description has to be fetched anew.
    commandManager->clearCommands();
    commandManager->registerAllCommandsForTarget(this);
    commandManager->setFirstCommandTarget(this);
    // Defaults first, then the user's stored keys. The other way round, the reset would wipe what
    // had just been restored.
    commandManager->getKeyMappings()->resetToDefaultMappings();
    juce::PropertiesFile& settings = *settingsStore->getUserSettings();
    if (const auto shortcuts = settings.getXmlValue(settings::userShortcuts))
        commandManager->getKeyMappings()->restoreFromXml(*shortcuts);
}

// Built from scratch on each call and kept nowhere, so it cannot go stale. Without a current
// project the project fields keep the defaults of State.
commands::State MainWindow::commandState() {
    commands::State state;
    if (VarnuProject* project = getTabs().getCurrentProject()) {
        state.hasProject = true;
        state.activeTrackCount = project->getMixer().getActiveTrackCount();
        state.zoomFactor = project->zoomFactor;
    }
    juce::PropertiesFile& settings = *settingsStore->getUserSettings();
    state.returnOnStop = settings.getBoolValue(settings::returnOnStop, settings::defaults::returnOnStop);
    state.clickMutes = settings.getBoolValue(settings::waveformClickMutes, settings::defaults::waveformClickMutes);
    // A missing key reads as false here and also in the shareUsage case of perform, so the shown
    // state and the toggle start from the same value.
    state.shareUsage = settings.getBoolValue(settings::enableAnalytics, false);
    state.pageScroll = settings.getBoolValue(settings::pageScroll, settings::defaults::pageScroll);
    state.autoSeparate = settings.getBoolValue(settings::autoSeparate, settings::defaults::autoSeparate);
    state.autoAlgorithm = settings::readAutoAlgorithm(settings);
    // Compared as text with the two known addresses. A stored target that is neither leaves both
    // flags false; a missing one counts as the release server.
    const juce::String target = settings.getValue(settings::targetServer, service::releaseApiUrl);
    state.targetIsTesting = target == service::testingApiUrl;
    state.targetIsRelease = target == service::releaseApiUrl;
    state.helpTips = tooltipWindow != nullptr;
    // Also while a stopped download is finishing its pass: a new check would change what it works on.
    state.updaterRunning = updater != nullptr && updater->isThreadRunning();
    return state;
}

juce::ApplicationCommandTarget* MainWindow::getNextCommandTarget() {
    return findFirstTargetParentComponent();
}

// The table is the source of the ids. A command that is listed there but has no case in perform
// falls to the default branch, which reports it as not handled.
void MainWindow::getAllCommands(juce::Array<juce::CommandID>& ids) {
    for (const auto& command : commands::table())
        ids.add(command.id);
}

// An unknown id leaves result as it came in.
void MainWindow::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& result) {
    if (const commands::Command* command = commands::find(id))
        commands::fillInfo(*command, commandState(), result);
}

// Carries out one command and returns false only for an id without a case, which tells the command
// manager that this target did not handle it. Cases that show a dialog block here until it closes,
// and the scope keeps hand-offs waiting meanwhile.
bool MainWindow::perform(const InvocationInfo& info) {
    const BusyScope busy(*this);
    // Read once, before the switch: project may be null, and loaded is then 0. The flows called
    // below look up the current tab for themselves, because some of them add or switch tabs.
    VarnuProject* project = getTabs().getCurrentProject();
    const int loaded = project != nullptr ? project->getMixer().getActiveTrackCount() : 0;
    switch (info.commandID) {
    case commands::newProject:
        getTabs().addNewTab();
        break;
    case commands::openProject: {
        FileChooserOptions options{DialogText::own("Open an VARNU STEMS project"),
                                   userFolder(juce::File::userDocumentsDirectory),
                                   juce::String("*") + VarnuProject::projectFileExtension};
        // An empty answer means the chooser was cancelled, and the command then ends without a
        // message.
        if (const auto file = dialogs.chooseFile(FileChoice::openFile, options))
            openFile(*file);
        break;
    }
    case commands::clearRecent:
        recentFiles.clear();
        break;
    case commands::importFile: {
        FileChooserOptions options{DialogText::own("Import audio file"), userFolder(juce::File::userMusicDirectory),
                                   importPatterns};
        if (const auto file = dialogs.chooseFile(FileChoice::openFile, options))
            importAudioFile(*file);
        break;
    }
    case commands::exportWav:
        exportWav();
        break;
    case commands::exportStems:
        exportStems();
        break;
    case commands::closeWindow:
    case commands::exitApplication:
        closeButtonPressed();
        break;
    case commands::about:
        showAbout(dialogs, this);
        break;
    case commands::checkForUpdates:
        checkForUpdates();
        break;
    case commands::save:
        if (project != nullptr && loaded > 0)
            saveProject(*project);
        break;
    case commands::showTabBar:
    case commands::showAllTabs:
    case commands::enterFullScreen:
        break;
    case commands::zoomIn:
        // From 1.0 the factor doubles through 2, 4 and so on. At 64 the test still passes, so one
        // more step gives 128, and from there the command does nothing.
        if (project != nullptr && loaded >= 1 && project->zoomFactor <= 64.0f) {
            project->zoomFactor *= 2.0f;
            project->markModified();
        }
        break;
    case commands::zoomOut:
        if (project != nullptr && loaded >= 1 && project->zoomFactor > 1.0f) {
            // The floor catches factors that are not powers of two: 1.5 would halve to 0.75 and
            // becomes 1.0 instead.
            project->zoomFactor = juce::jmax(project->zoomFactor / 2.0f, 1.0f);
            project->markModified();
        }
        break;
    case commands::zoomReset:
        if (project != nullptr) {
            project->zoomFactor = 1.0f;
            project->markModified();
        }
        break;
    case commands::selectAudioDevice:
        selectAudioDevice();
        break;
    case commands::returnOnStop:
        toggleSetting(settings::returnOnStop, settings::defaults::returnOnStop);
        break;
    // This command and the next are the two sides of one boolean, so each sets a fixed value and
    // choosing the same one twice changes nothing.
    case commands::clickMutes:
        setSetting(settings::waveformClickMutes, true);
        break;
    case commands::clickMovesPlayhead:
        setSetting(settings::waveformClickMutes, false);
        break;
    case commands::editShortcuts:
        showShortcutEditor();
        break;
    case commands::shareUsage: {
        juce::PropertiesFile& settings = *settingsStore->getUserSettings();
        // The new value is worked out here instead of in toggleSetting because the callback below
        // needs it as well.
        const bool enabled = !settings.getBoolValue(settings::enableAnalytics, false);
        setSetting(settings::enableAnalytics, enabled);
        if (onAnalyticsEnabled)
            onAnalyticsEnabled(enabled);
        break;
    }
    case commands::noScrolling:
        setSetting(settings::pageScroll, false);
        break;
    case commands::pageScrolling:
        setSetting(settings::pageScroll, true);
        break;
    case commands::separateOnImport:
        toggleSetting(settings::autoSeparate, settings::defaults::autoSeparate);
        break;
    // The three algorithm commands write one integer setting, so choosing one replaces the other.
    // Projects pick it up through refreshSettings.
    case commands::automaticHQ:
        setSetting(settings::autoAlgorithm, toInt(AlgorithmType::automaticHQ));
        break;
    case commands::genericHQ:
        setSetting(settings::autoAlgorithm, toInt(AlgorithmType::genericHQ));
        break;
    case commands::advanced:
        setSetting(settings::autoAlgorithm, toInt(AlgorithmType::advanced));
        break;
    case commands::betaServer:
        setSetting(settings::targetServer, juce::String(service::testingApiUrl));
        break;
    case commands::releaseServer:
        setSetting(settings::targetServer, juce::String(service::releaseApiUrl));
        break;
    case commands::helpTips:
        toggleHelpTips();
        break;
    case commands::reportIssue:
        platform::openAddress(std::string("mailto:") + service::supportMailAddress);
        break;
    case commands::userGuide:
        platform::openAddress(service::userGuideUrl);
        break;
    case commands::togglePlayback:
        if (project != nullptr) {
            if (project->getTransport().isPlaying())
                project->stop();
            else
                project->play();
        }
        break;
    case commands::returnToStart:
        if (project != nullptr)
            project->setPosition(-1.0);
        break;
    case commands::toggleLoop:
        if (project != nullptr) {
            project->looping = !project->looping;
            project->markModified();
        }
        break;
    case commands::login:
        login();
        break;
    case commands::logout:
        logout();
        break;
    default:
        return false;
    }
    // Reached by every handled command, even one that changed nothing, so that menus and keys ask
    // for the enabled and ticked states again.
    commandManager->commandStatusChanged();
    return true;
}

// The route for settings that open projects copy. Values written with setValue directly, such as
// the recent files or the audio device, skip the refresh of the projects.
void MainWindow::setSetting(const char* key, const juce::var& value) {
    settingsStore->getUserSettings()->setValue(key, value);
    settingsChanged();
}

// The default stands in for a missing key, so with a default of true the first toggle stores
// false. It has to be the default that commandState uses, or the first toggle would seem to do
// nothing.
void MainWindow::toggleSetting(const char* key, bool defaultValue) {
    setSetting(key, !settingsStore->getUserSettings()->getBoolValue(key, defaultValue));
}

void MainWindow::settingsChanged() {
    // Projects keep copies of the settings they use.
    for (int i = 0; i < getTabs().getNumTabs(); ++i)
        if (VarnuProject* project = getTabs().getProject(i))
            project->refreshSettings();
    menuItemsChanged();
}

// Flips the window first and then stores whether it exists, so the saved value describes the new
// state and is what the constructor reads at the next start.
void MainWindow::toggleHelpTips() {
    if (tooltipWindow != nullptr)
        tooltipWindow.reset();
    else
        tooltipWindow = std::make_unique<juce::TooltipWindow>(this, tooltipDelayMs);
    setSetting(settings::tooltipsEnabled, tooltipWindow != nullptr);
}

// The selector changes the device manager directly while the dialog is open. The outcome is
// therefore read from the manager afterwards, whichever way the dialog was closed.
void MainWindow::selectAudioDevice() {
    AudioDeviceDialog dialog(audioSystem->deviceManager);
    DialogWindowOptions options;
    options.title = DialogText::own("Select Audio Device");
    options.background = juce::Colour(0xff808080);
    options.centreAround = this;
    options.escapeKeyCloses = false;
    dialogs.run(dialog, options);

    juce::PropertiesFile& settings = *settingsStore->getUserSettings();
    // The manager returns null while its setup has never been changed from the default; the stored
    // value is then left alone.
    if (const auto state = audioSystem->deviceManager.createStateXml())
        settings.setValue(settings::audioDevice, state.get());
    // Written to disk at once instead of waiting for a later save.
    settingsStore->saveIfNeeded();
    attachPlayerIfDeviceOpened();
    refreshUserProperties();
}

// Both values are always present: without an open device the first is "none", and with an unknown
// language id the second is "unknown". Names are put in lower case.
juce::StringPairArray MainWindow::deviceAndLanguageProperties() const {
    juce::StringPairArray properties;
    const auto* device = audioSystem->deviceManager.getCurrentAudioDevice();
    properties.set("cd2", device != nullptr ? device->getName().toLowerCase() : juce::String("none"));
    const auto* language = i18n::findLanguage(languageSelection.current);
    properties.set("cd3",
                   language != nullptr ? juce::String(language->englishName).toLowerCase() : juce::String("unknown"));
    return properties;
}

void MainWindow::refreshUserProperties() {
    if (onUserProperties)
        onUserProperties(deviceAndLanguageProperties());
}

void MainWindow::attachPlayerIfDeviceOpened() {
    // Without a device at start-up the player was never attached; a device chosen now must play.
    if (isPlayerAttached() || audioSystem->deviceManager.getCurrentAudioDevice() == nullptr)
        return;
    // The flag records that this callback was added here, so the destructor knows it has one to
    // remove.
    audioSystem->deviceManager.addAudioCallback(&audioSystem->player);
    playerAttachedLater = true;
}

void MainWindow::showShortcutEditor() {
    // At most one editor is open at a time; asking again only brings it to the front.
    if (shortcutEditor != nullptr) {
        shortcutEditor->toFront(true);
        return;
    }
    auto editor = std::make_unique<ShortcutEditorComponent>(*commandManager->getKeyMappings(), dialogs);
    editor->setSize(500, 700);
    // Closing the editor ends it (later, outside the window's own key or button handling), which
    // stores its keys then rather than only when the application quits.
    shortcutEditor = std::make_unique<ShortcutEditorWindow>([window = juce::Component::SafePointer<MainWindow>(this)] {
        // The main window may be gone by the time this message runs. The safe pointer is then null
        // and nothing happens.
        juce::MessageManager::callAsync([window] {
            if (window != nullptr)
                window->shortcutEditor.reset();
        });
    });
    // release hands the editor to its window, which deletes it. The true fits the window around
    // the 500 by 700 editor, so the centring on the next line works with the final size.
    shortcutEditor->setContentOwned(editor.release(), true);
    shortcutEditor->centreAroundComponent(this, shortcutEditor->getWidth(), shortcutEditor->getHeight());
    shortcutEditor->setVisible(true);
}

void MainWindow::setUpdateFeedUrl(const juce::String& url) {
    // The running thread works on this updater, so the new address is ignored until it has
    // finished.
    if (updater->isThreadRunning())
        return;
    // The progress dialog holds references to the updater and must go before the updater is
    // replaced.
    downloadWindow.reset();
    updater = std::make_unique<updates::Updater>(url);
}

// The check itself blocks the caller: fetch the feed, compare versions, ask the user, choose a
// destination. Only the download runs on the updater's own thread. Each refusal or failure on the
// way returns before anything is downloaded.
void MainWindow::checkForUpdates() {
    if (updater->isThreadRunning())
        return;
    const juce::String feedUrl = updater->getFeedUrl();
    juce::String feedText;
    // The feed address may also be the absolute path of an existing file, which is then read in
    // place of a request.
    if (juce::File::isAbsolutePath(feedUrl) && juce::File(feedUrl).existsAsFile()) {
        feedText = juce::File(feedUrl).loadFileAsString();
    } else {
        service::http::Request request;
        request.url = feedUrl;
        request.maxRedirects = 5;
        service::http::Connection connection(std::move(request));
        std::string body;
        // A failed connection, a status other than 200 and a broken read all leave feedText empty,
        // and checkFeed then judges the empty text. There is no separate error path here.
        if (connection.open() && connection.getStatus() == 200 && connection.readAll(body))
            feedText = juce::String::fromUTF8(body.data(), static_cast<int>(body.size()));
    }

    const updates::FeedCheck check = updates::checkFeed(feedText, service::applicationVersion);
    const DialogText running = DialogText::outside(service::applicationVersion);
    if (check.outcome == updates::FeedCheck::Outcome::error) {
        showStatusDialog(dialogs, DialogText::own("Error when checking for update."), {}, "OK", false, this);
        return;
    }
    if (check.outcome == updates::FeedCheck::Outcome::upToDate) {
        showStatusDialog(
            dialogs, DialogText::own("You're up-to-date!"),
            DialogText::own("VARNU STEMS X.Y.Z is currently the newest version available.").replacing("X.Y.Z", running),
            "OK", false, this);
        return;
    }
    // startDownload below is given only the destination, so the offered version and its checksum
    // have to be on the updater before that.
    updater->latest = check.offered;
    updater->latestSha256 = check.sha256;
    const DialogText offered = DialogText::outside(check.offered.text);
    if (showStatusDialog(
            dialogs, DialogText::own("Version X.Y.Z is available").replacing("X.Y.Z", offered),
            DialogText::own("You are running A.B.C. Click OK to download the update.").replacing("A.B.C", running),
            "OK", true, this) != 1)
        return;

    FileChooserOptions options;
    options.title = DialogText::own("Download Update");
    options.start =
        userFolder(juce::File::userDesktopDirectory).getChildFile(updates::proposedFileName(check.offered.url));
    const std::optional<juce::File> destination = dialogs.chooseFile(FileChoice::saveFile, options);
    if (!destination)
        return;

    // A window left from an earlier download goes first, so that two dialogs never report on the
    // same updater.
    downloadWindow.reset();
    juce::DialogWindow::LaunchOptions launch;
    launch.dialogTitle = TRANS("Download update");
    // The launch options take ownership of the dialog and pass it on to the window they create.
    launch.content.setOwned(new DownloadProgressDialog(*updater, *updater, check.offered.text));
    launch.componentToCentreAround = this;
    launch.useNativeTitleBar = true;
    launch.resizable = false;
    // The window is created without a modal loop, so the user can keep working during the
    // download, and downloadWindow owns it.
    downloadWindow.reset(launch.create());
    downloadWindow->setVisible(true);
    // Started last, when the progress dialog already exists and can hear the first reports.
    updater->startDownload(*destination);
}

// -------------------------------------------------------------------------------------------------
// Menus

juce::StringArray MainWindow::getMenuBarNames() {
    // The position in this list is the index that getMenuForIndex and menuItemSelected receive:
    // File 0, View 1, Options 2, Help 3, Server 4. Server is last because it is optional; anywhere
    // else its absence would shift the menus after it.
    juce::StringArray names{TRANS("File"), TRANS("View"), TRANS("Options"), TRANS("Help")};
    if (settings::useTargetServer(*settingsStore->getUserSettings()))
        names.add(TRANS("Server"));
    return names;
}

juce::PopupMenu MainWindow::recentFilesMenu(bool& anyAdded) {
    // Done before the ids are given out, because an id is a position in this list and
    // menuItemSelected looks the file up by that position later.
    recentFiles.removeMissing();
    juce::PopupMenu menu;
    anyAdded = false;
    for (int i = 0; i < recentFiles.size(); ++i) {
        const juce::File file = recentFiles.file(i);
        if (!file.existsAsFile())
            continue;
        // The third entry, with i at 2, gets firstRecentItem + 2, and menuItemSelected subtracts
        // firstRecentItem to find it again. An entry skipped above leaves a gap in the ids and
        // does not renumber the rest.
        menu.addItem(firstRecentItem + i, file.getFileName());
        anyAdded = true;
    }
    if (anyAdded)
        menu.addSeparator();
    // The caller disables the submenu when no file was added, so this item can be reached only
    // while there is something to clear.
    menu.addCommandItem(&commandManager.getObject(), commands::clearRecent);
    return menu;
}

// Builds the menu anew on each request. Command items take their text, tick and enabled state from
// the command manager, while recent files and languages carry ids of their own that
// menuItemSelected handles.
juce::PopupMenu MainWindow::getMenuForIndex(int index, const juce::String&) {
    juce::ApplicationCommandManager* manager = &commandManager.getObject();
    juce::PopupMenu menu;
    switch (index) {
    case 0: {
        menu.addCommandItem(manager, commands::newProject);
        menu.addCommandItem(manager, commands::openProject);
        bool anyRecent = false;
        juce::PopupMenu recent = recentFilesMenu(anyRecent);
        menu.addSubMenu(TRANS("Open Recent..."), recent, anyRecent);
        menu.addSeparator();
        menu.addCommandItem(manager, commands::importFile);
        menu.addCommandItem(manager, commands::exportWav);
        menu.addCommandItem(manager, commands::exportStems);
        menu.addSeparator();
        // One place in the menu serves both commands: a stored token offers logout, otherwise
        // login. That is why the login flows call menuItemsChanged when they end.
        menu.addCommandItem(manager, auth.getStoredToken().isNotEmpty() ? commands::logout : commands::login);
        menu.addSeparator();
        menu.addCommandItem(manager, commands::save);
        menu.addCommandItem(manager, commands::exitApplication);
        break;
    }
    case 1:
        menu.addCommandItem(manager, commands::zoomIn);
        menu.addCommandItem(manager, commands::zoomOut);
        menu.addCommandItem(manager, commands::zoomReset);
        break;
    case 2: {
        menu.addCommandItem(manager, commands::selectAudioDevice);
        menu.addCommandItem(manager, commands::returnOnStop);
        menu.addCommandItem(manager, commands::editShortcuts);
        menu.addCommandItem(manager, commands::shareUsage);
        juce::PopupMenu click, scrolling, separation, language;
        click.addCommandItem(manager, commands::clickMutes);
        click.addCommandItem(manager, commands::clickMovesPlayhead);
        menu.addSubMenu(TRANS("Waveform Click Behavior"), click);
        scrolling.addCommandItem(manager, commands::noScrolling);
        scrolling.addCommandItem(manager, commands::pageScrolling);
        menu.addSubMenu(TRANS("Scrolling Options"), scrolling);
        separation.addCommandItem(manager, commands::separateOnImport);
        separation.addSeparator();
        separation.addCommandItem(manager, commands::automaticHQ);
        separation.addCommandItem(manager, commands::genericHQ);
        separation.addCommandItem(manager, commands::advanced);
        menu.addSubMenu(TRANS("Automatic Separation Options"), separation);
        const int current =
            settingsStore->getUserSettings()->getIntValue(settings::language, settings::defaults::language);
        // Each language is shown under its own name whatever the current language is. The names
        // contain characters beyond ASCII, so they go through fromUTF8 below; the plain string
        // constructor is meant for ASCII.
        const std::pair<int, const char*> languages[] = {
            {english, "English"}, {spanish, "Español"}, {french, "Français"}, {japanese, "日本語"}};
        for (const auto& [id, name] : languages)
            language.addItem(id, juce::String::fromUTF8(name), true, id == current);
        menu.addSubMenu(TRANS("Language"), language);
        break;
    }
    case 3:
        menu.addCommandItem(manager, commands::helpTips);
        menu.addCommandItem(manager, commands::reportIssue);
        menu.addCommandItem(manager, commands::userGuide);
        menu.addSeparator();
        menu.addCommandItem(manager, commands::about);
        menu.addCommandItem(manager, commands::checkForUpdates);
        break;
    case 4:
        menu.addCommandItem(manager, commands::betaServer);
        menu.addCommandItem(manager, commands::releaseServer);
        break;
    default:
        break;
    }
    return menu;
}

// Handles only the ids that were given out by hand. The menu index is checked along with the
// range, so an id of the same value in another menu is not mistaken for a file or a language.
void MainWindow::menuItemSelected(int itemId, int topLevelMenuIndex) {
    const BusyScope busy(*this);
    if (topLevelMenuIndex == 0 && itemId >= firstRecentItem && itemId < firstRecentItem + RecentFiles::maximum)
        openFile(recentFiles.file(itemId - firstRecentItem));
    else if (topLevelMenuIndex == 2 && itemId >= english && itemId <= japanese)
        selectLanguage(itemId);
}

// The content is built in one language, so changing it means closing all tabs, which may ask about
// unsaved work, and building the content again. One refusal ends the change before any setting is
// touched.
void MainWindow::selectLanguage(int itemId) {
    VarnuTabs& tabs = getTabs();
    tabs.languageChangeInProgress = true;
    bool allClosed = true;
    // Runs from the last tab down, so that closing one does not move the ones still to be visited.
    for (int i = tabs.getNumTabs(); --i >= 0;)
        if (!tabs.closeTab(i, false)) {
            allClosed = false;
            break;
        }
    // Cleared whatever the answers were: a refused change leaves the tabs as they are and the next
    // close of the last tab quits again.
    tabs.languageChangeInProgress = false;
    if (!allClosed)
        return;

    // The new language has to be in force before the replacement is built, because its texts are
    // set up during construction.
    applyLanguage(itemId, languageSelection, *settingsStore->getUserSettings());
    settingsChanged();
    auto replacement = std::make_unique<MainComponent>(auth, *audioSystem, dialogs, makeProjectServices());
    replacement->getTabs().saveProject = [this](VarnuProject& project) { return saveProject(project); };
    replacement->getTabs().requestQuit = [this] {
        if (requestQuit)
            requestQuit();
    };
    // The window switches to the new content first. The assignment below then deletes the old one,
    // when the window no longer shows it.
    setContentNonOwned(replacement.get(), true);
    mainComponent = std::move(replacement);
    registerCommands();
    refreshUserProperties();
}

// -------------------------------------------------------------------------------------------------
// Window

void MainWindow::minimisationStateChanged(bool isNowMinimised) {
    // Acts on the return from the task bar, not on minimising: followTabs changes the size and
    // restores it, which gets the window laid out again.
    if (!isNowMinimised && getTabs().getCurrentProject() != nullptr)
        mainComponent->followTabs();
}

// Also the path of the close and exit commands. Quitting is requested only when every tab agreed
// to close, and an empty requestQuit is allowed.
void MainWindow::closeButtonPressed() {
    if (closeAllTabs() && requestQuit)
        requestQuit();
}

bool MainWindow::closeAllTabs() {
    const BusyScope busy(*this);
    VarnuTabs& tabs = getTabs();
    // With three tabs the order is 2, 1, 0. If tab 1 refuses, the loop stops there, tab 0 is never
    // asked and the caller must not quit.
    for (int i = tabs.getNumTabs(); --i >= 0;)
        if (!tabs.closeTab(i, false))
            return false;
    return true;
}

// The message text is the path of the file. It goes into the current project, and importAudioFile
// does nothing if that project already has tracks.
void MainWindow::actionListenerCallback(const juce::String& message) {
    const BusyScope busy(*this);
    importAudioFile(juce::File(message));
}

// -------------------------------------------------------------------------------------------------
// Hand-offs from later launches and the desktop

void MainWindow::handOff(const juce::StringArray& items) {
    // The items --import, a.wav, b give two entries: a.wav as a song and b as an item to classify.
    // The inner ++i uses up the song, and an --import at the very end adds nothing.
    for (int i = 0; i < items.size(); ++i) {
        if (items[i] == importOption) {
            if (++i < items.size())
                pendingHandOffs.push_back({true, items[i]});
        } else {
            pendingHandOffs.push_back({false, items[i]});
        }
    }
    // While a BusyScope is open no wake-up is sent from here, because the last scope sends it when
    // it ends.
    if (!isBusy())
        handOffDrain.triggerAsyncUpdate();
}

void MainWindow::handlePendingHandOffs() {
    // A dialog that ran meanwhile leaves the items waiting for its end; a modal loop of the
    // framework (an alert box) ends without telling us, so look again a little later.
    if (isBusy()) {
        // The window may be closed within these 200 ms, so the timer holds a safe pointer. If the
        // window is still busy when the update runs, this branch arms the timer once more.
        juce::Component::SafePointer<MainWindow> self(this);
        juce::Timer::callAfterDelay(200, [self] {
            if (self != nullptr && !self->pendingHandOffs.empty())
                self->handOffDrain.triggerAsyncUpdate();
        });
        return;
    }
    // The busy test is repeated for each item, since handling one may leave a modal dialog open
    // behind it.
    while (!pendingHandOffs.empty() && !isBusy()) {
        // Copied and removed before it is handled: handling can run a dialog, and during its
        // message loop handOff may add further items to the same queue.
        const HandOffItem item = pendingHandOffs.front();
        pendingHandOffs.pop_front();
        handleHandOff(item);
    }
}

void MainWindow::handleHandOff(const HandOffItem& item) {
    const BusyScope busy(*this);
    if (item.importSong) {
        toFront(true);
        // A relative path would depend on the folder of the launch that sent it, which is not
        // known here, so it is dropped. The window comes to the front in either case.
        if (juce::File::isAbsolutePath(item.text))
            importSong(juce::File(item.text));
        return;
    }
    // Only the form of the text decides between a login callback, a project file and nothing; an
    // item of the last kind disappears without a message.
    const launch::HandOff handOff = launch::classify(item.text);
    switch (handOff.kind) {
    case launch::HandOff::Kind::loginCallback:
        showLoginResult(handOff.callbackUrl);
        break;
    case launch::HandOff::Kind::projectFile:
        toFront(true);
        openFile(handOff.file);
        break;
    case launch::HandOff::Kind::nothing:
        break;
    }
}

// -------------------------------------------------------------------------------------------------
// Flows

void MainWindow::showError(const DialogText& title, const DialogText& message) {
    // The exports use this for their success message as well. It has a single button, so the
    // dialog's result is of no interest.
    showStatusDialog(dialogs, title, message, "Continue", false, this);
}

// Stores the whole list at each addition, so it does not depend on an orderly exit.
void MainWindow::addToRecentFiles(const juce::File& file) {
    recentFiles.add(file);
    settingsStore->getUserSettings()->setValue(settings::recentFiles, recentFiles.toStored());
    menuItemsChanged();
}

void MainWindow::openFile(const juce::File& file) {
    const BusyScope busy(*this);
    VarnuTabs& tabs = getTabs();
    // Two tabs on one project folder would have two jobs writing files the other has mapped.
    if (const int open = tabs.findTab(file); open >= 0) {
        tabs.setCurrentTabIndex(open);
        return;
    }
    VarnuProject* project = tabs.getCurrentProject();
    // An empty current tab is used for the file; a tab that already has tracks is left alone and a
    // new one is added.
    if (project == nullptr || project->getMixer().getActiveTrackCount() != 0)
        project = &tabs.addNewTab().getProject();
    PersistenceContext context;
    // A file that fails to load is not added to the recent list.
    if (!project->load(file, context))
        return;
    // Loading brings back which algorithm was current; selecting it again makes the project act on
    // that choice. A project without a separation has none to select.
    if (project->currentAlgorithm != AlgorithmType::none)
        project->selectAlgorithm(project->currentAlgorithm);
    addToRecentFiles(file);
    commandManager->commandStatusChanged();
}

// Fills the current project only if it has no tracks yet and otherwise returns without a message;
// importSong is the variant that makes room first.
void MainWindow::importAudioFile(const juce::File& file) {
    const BusyScope busy(*this);
    juce::PropertiesFile& settings = *settingsStore->getUserSettings();
    // Case is ignored, so SONG.WAV counts as a WAV file and skips the notice about conversion.
    const bool needsConversion = !file.getFileExtension().equalsIgnoreCase(".wav");
    if (needsConversion && settings.getBoolValue(settings::importConfirm, settings::defaults::importConfirm))
        if (showImportNotice(dialogs, this))
            settings.setValue(settings::importConfirm, false);

    VarnuProject* project = getTabs().getCurrentProject();
    if (project == nullptr || project->getMixer().getActiveTrackCount() != 0)
        return;
    // The separation starts right after the import: the service must answer by then.
    project->refreshSettings();
    // A service that cannot be started ends the import before any file is touched;
    // ensureLocalService has then already told the user.
    if (project->autoSeparate && !ensureLocalService(service::getServerUrls().api))
        return;
    juce::MouseCursor::showWaitCursor();
    // The import runs right here and blocks the window, hence the wait cursor. An empty string
    // means success, otherwise it is the text to show.
    const juce::String error = project->importSourceFile(file);
    juce::MouseCursor::hideWaitCursor();
    if (error.isNotEmpty())
        showStatusDialog(dialogs, DialogText(), DialogText::outside(error), "Continue", false, this);
    commandManager->commandStatusChanged();
}

// Imports into an empty tab, adding one if needed, and then makes sure that a separation starts.
// The import may have started one already, so the last condition demands that the algorithm is not
// separated, none is pending and no job is running.
void MainWindow::importSong(const juce::File& song) {
    const BusyScope busy(*this);
    VarnuProject* project = getTabs().getCurrentProject();
    if (project == nullptr || project->getMixer().getActiveTrackCount() != 0)
        getTabs().addNewTab();
    importAudioFile(song);
    // Looked up again because a tab may have been added above. No tracks at this point means the
    // import failed or was refused, so there is nothing to separate.
    project = getTabs().getCurrentProject();
    if (project == nullptr || project->getMixer().getActiveTrackCount() == 0)
        return;
    // Asked for explicitly: separated even when the user turned separating on import off.
    if (project->getAlgorithmState(toAlgorithmType(project->autoAlgorithm)) == AlgorithmState::notSeparated &&
        project->pendingAlgorithm == AlgorithmType::none &&
        (project->getSeparationJob() == nullptr || !project->getSeparationJob()->isRunning()) &&
        ensureLocalService(service::getServerUrls().api))
        project->startSeparation(toAlgorithmType(project->autoAlgorithm));
}

// Serves the save command and the tabs, which receive it as their saveProject callback. The three
// outcomes let a caller tell a user who cancelled from a save that failed.
SaveOutcome MainWindow::saveProject(VarnuProject& project) {
    const BusyScope busy(*this);
    // An empty project counts as saved, since it holds nothing to lose and needs no question.
    if (project.getMixer().getActiveTrackCount() == 0)
        return SaveOutcome::saved;
    // A project that already has a place is saved there without a dialog; only a temporary one
    // goes on to ask for a location.
    if (!project.isTemporary()) {
        if (project.save())
            return SaveOutcome::saved;
        showError(DialogText::own("Error when saving."),
                  DialogText::own("The project could not be saved in") +
                      DialogText::outside(" " + project.getProjectFile().getFullPathName()));
        return SaveOutcome::failed;
    }
    const FileChooserOptions options{
        DialogText::own("Choose save location"), userFolder(juce::File::userDocumentsDirectory), {}};
    const auto target = dialogs.chooseFile(FileChoice::saveFile, options);
    if (!target)
        return SaveOutcome::cancelled;
    juce::MouseCursor::showWaitCursor();
    const projectsaving::Result result = projectsaving::saveAs(project, *target);
    juce::MouseCursor::hideWaitCursor();
    if (!result.ok()) {
        showError(DialogText::own("Error when saving."), result.error);
        return SaveOutcome::failed;
    }
    // The project's own file is read after the save instead of reusing the chosen target, so the
    // list holds the path the project really has now.
    addToRecentFiles(project.getProjectFile());
    return SaveOutcome::saved;
}

void MainWindow::exportWav() {
    const BusyScope busy(*this);
    VarnuProject* project = getTabs().getCurrentProject();
    // With fewer than two active tracks there are no separate parts to export, and the command
    // ends quietly.
    if (project == nullptr || project->getMixer().getActiveTrackCount() < 2)
        return;
    const VarnuProject::WavExportOptions initial = project->getInitialExportOptions();
    ExportWavComponent::Start start;
    // The project reports which parts are included, while the dialog wants to know which are
    // muted, so each flag is inverted: vocals true gives vocalsMuted false.
    start.vocalsMuted = !initial.vocals;
    start.drumsMuted = !initial.drums;
    start.musicMuted = !initial.music;
    // Without a selection the start and end keep the defaults of the Start structure.
    if (project->hasSelection) {
        start.selectionStart = project->selectionStart;
        start.selectionEnd = project->selectionEnd;
    }
    const auto choices = askExportChoices(dialogs, start, this);
    if (!choices)
        return;
    // A temporary project has no folder that the user chose, so the chooser starts on the desktop
    // instead.
    const juce::File startFolder =
        project->isTemporary() ? userFolder(juce::File::userDesktopDirectory) : project->getProjectFolder();
    const auto folder =
        dialogs.chooseFile(FileChoice::chooseFolder, {DialogText::own("Select Export Location"), startFolder, {}});
    if (!folder)
        return;
    if (folder->getFullPathName().isEmpty() || !folder->isDirectory()) {
        // The chooser may return a folder that does not exist yet. It is created with its parents,
        // and a failure here ends the export before any audio is written.
        if (const juce::Result created = folder->createDirectory(); created.failed()) {
            showError(DialogText::own("Export Error"), DialogText::outside(created.getErrorMessage()));
            return;
        }
    }
    juce::MouseCursor::showWaitCursor();
    // The order is drums, music, vocals, mix and selection only, unlike the order used to fill the
    // start values above. All are plain booleans, so the compiler would not notice two of them
    // swapped.
    const bool exported = project->exportWav(*folder, choices->drums, choices->music, choices->vocals, choices->mix,
                                             choices->selectionOnly);
    juce::MouseCursor::hideWaitCursor();
    showError(DialogText::own(exported ? "Export Successful." : "Error when exporting."), DialogText());
}

void MainWindow::exportStems() {
    const BusyScope busy(*this);
    VarnuProject* project = getTabs().getCurrentProject();
    // The same minimum of two active tracks as for the WAV export, but here the user picks one
    // output file instead of a folder.
    if (project == nullptr || project->getMixer().getActiveTrackCount() < 2)
        return;
    const juce::File startFolder =
        project->isTemporary() ? userFolder(juce::File::userDesktopDirectory) : project->getProjectFolder();
    const auto output =
        dialogs.chooseFile(FileChoice::saveFile, {DialogText::own("Select Export Location"),
                                                  startFolder.getChildFile(stemexport::defaultFileName(*project)),
                                                  {}});
    if (!output)
        return;
    juce::MouseCursor::showWaitCursor();
    // Passed in empty and filled by the export; its error text is read only when the export
    // reports failure.
    StemExportRequest request;
    const bool exported = exportProjectStems(*project, *output, request);
    juce::MouseCursor::hideWaitCursor();
    if (exported)
        showError(DialogText::own("Export Successful."), DialogText());
    else
        showError(DialogText::own("Error when exporting."), DialogText::outside(request.errorText));
}

// -------------------------------------------------------------------------------------------------
// Login

bool MainWindow::ensureLocalService(const juce::String& origin) {
    // Port 0 means the address is not on this computer, so there is nothing to start and the
    // caller may go on.
    if (service::LocalServiceStarter::loopbackPort(origin) == 0)
        return true;
    juce::MouseCursor::showWaitCursor();
    // Blocks until the service runs or has failed. An empty string is success; any other text is
    // shown below the general message.
    const juce::String error = localService.ensureRunning(origin);
    juce::MouseCursor::hideWaitCursor();
    if (error.isEmpty())
        return true;
    showError(DialogText::own("The separation service is not available."), DialogText::outside(error));
    return false;
}

void MainWindow::login() {
    const BusyScope busy(*this);
    const juce::String identity = service::identityUrl();
    // Set before either route, because both of them, and the later callback, work with this
    // domain.
    auth.domain = identity;
    if (service::http::isLoopbackUrl(identity)) {
        loginThroughLoopback();
    } else {
        // The browser comes back through the "varnustems:" address, handed over by the desktop.
        auth.login();
    }
    // On the browser route the answer has not arrived yet at this point; showLoginResult refreshes
    // the menu again when it does.
    menuItemsChanged();
}

void MainWindow::loginThroughLoopback() {
    // The local stand-in's certificate is one the browser does not know: the authorisation is
    // asked for here, through the HTTP class that trusts it, and its redirect taken as the
    // browser's callback would be.
    if (!ensureLocalService(auth.domain))
        return;
    juce::String authorizeUrl;
    // The opener only records the address and reports success, so no browser starts. It writes to
    // a local variable by reference and must be removed again before this function returns, which
    // happens right after the login call.
    auth.setBrowserOpener([&authorizeUrl](const juce::String& url) {
        authorizeUrl = url;
        return true;
    });
    auth.login();
    auth.setBrowserOpener({});
    service::http::Request request;
    request.url = authorizeUrl;
    // The redirect is itself the answer that is wanted. Following it would lead to the
    // application's own callback address, which is no web page.
    request.maxRedirects = 0;
    request.timeoutMs = 10000;
    juce::String callback;
    // Stays 0 when the connection cannot be opened, and the error message then shows a status code
    // of 0.
    int status = 0;
    {
        service::http::Connection connection(std::move(request));
        if (connection.open()) {
            status = connection.getStatus();
            callback = connection.getHeader("location");
        }
    }
    // Both conditions are needed: a 302 may also lead to some other page, and only a location with
    // the callback prefix can be passed to handleCallback.
    if (status != 302 || !callback.startsWith(launch::callbackPrefix)) {
        // Ends the pending login. With an empty state showLoginResult drops any callback that
        // might still arrive for it.
        auth.state.clear();
        showError(DialogText::own("Authentication Error"),
                  DialogText::own("Status code = ") + DialogText::outside(juce::String(status)));
        return;
    }
    try {
        auth.handleCallback(callback);
    } catch (const Auth0::Error& error) {
        showError(DialogText::outside(error.error), DialogText::outside(error.description));
    }
}

void MainWindow::logout() {
    auth.logout();
    menuItemsChanged();
}

void MainWindow::showLoginResult(const juce::String& url) {
    const BusyScope busy(*this);
    // Only the answer to a login of ours, with its one-time state, is taken; anything else that
    // arrives at the address is dropped without a word.
    const juce::String pendingState = auth.state;
    // An empty state means no login is waiting for an answer.
    if (pendingState.isEmpty())
        return;
    try {
        auth.handleCallback(url);
    } catch (const Auth0::Error& error) {
        // The login failed with a reason from the service, which is shown. The menu is refreshed
        // here too, because the normal refresh further down is skipped.
        showError(DialogText::outside(error.error), DialogText::outside(error.description));
        menuItemsChanged();
        return;
    }
    // A callback that was accepted uses up the state. If it is still the same as before the call,
    // the answer did not belong to this login and no success is reported.
    if (auth.state == pendingState)
        return;
    menuItemsChanged();
    showStatusDialog(dialogs, DialogText::own("Login successful"), DialogText::own("You can now close the login page"),
                     "Ok", false, this);
}

bool MainWindow::askAnalyticsConsent() {
    const BusyScope busy(*this);
    // The leading colons call the free function of the same name; without them the name would mean
    // this method.
    const bool consent = ::askAnalyticsConsent(dialogs, this);
    // A refusal is stored as well as a consent, so the setting exists from then on. The answer is
    // also returned, since onAnalyticsEnabled is not called here.
    setSetting(settings::enableAnalytics, consent);
    return consent;
}
