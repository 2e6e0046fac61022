#pragma once

#include "app/Commands.h"
#include "app/MainComponent.h"
#include "app/ProjectSaving.h"
#include "app/RecentFiles.h"

#include <engine/AudioSystem.h>
#include <i18n/Language.h>
#include <service/Auth0.h>
#include <service/LocalServiceStarter.h>
#include <settings/SettingsStore.h>
#include <ui/dialogs/DialogRunner.h>
#include <ui/views/DropImportUpdater.h>
#include <updates/Updater.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>
#include <memory>

// The application's one window: it owns what lives for the whole run (the login, the audio system,
// the window content with its tabs), defines and performs every command, builds the menu bar inside
// the window, keeps the recent files, and imports songs dropped on a project's waveform area.
//
// Everything that asks the user goes through the dialog runner it is given, so the flows can be
// driven by a script in tests.
class MainWindow : public juce::DocumentWindow,
                   public juce::MenuBarModel,
                   public juce::ApplicationCommandTarget,
                   public juce::ActionListener {
public:
    enum LanguageItem { english = 1000, spanish = 1001, french = 1002, japanese = 1003 };
    static constexpr int firstRecentItem = 100;

    // requestQuit is the application's quit request (its systemRequestedQuit).
    MainWindow(const juce::String& title, DialogRunner& dialogs, std::function<void()> requestQuit);
    ~MainWindow() override;

    // Opens a project file: in the front tab when that is empty, else in a new one; a file that is
    // already open brings its tab to the front instead.
    void openFile(const juce::File& file);
    // The import flow, with the conversion notice for songs that are not WAV files.
    void importAudioFile(const juce::File& file);
    // "Save..." on a project: in place, or for a temporary project under a name the user chooses.
    SaveOutcome saveProject(VarnuProject& project);
    void exportWav();
    void exportStems();
    void addToRecentFiles(const juce::File& file);
    void registerCommands();
    // The browser came back with the login's answer.
    void showLoginResult(const juce::String& url);
    void login();
    void logout();
    // Switches the interface's language: closes every tab (the user may refuse, which changes
    // nothing), then builds a new window content.
    void selectLanguage(int itemId);
    // The quit sequence: closes the tabs from the last, each after its questions. True when none
    // is left.
    bool closeAllTabs();
    // Items a later launch or the desktop handed over (login callbacks, project files, and
    // "--import SONG"). While a dialog or a flow is running they wait, and are handled once it has
    // ended.
    void handOff(const juce::StringArray& items);
    // Imports a song into a tab of its own and separates it (the launch's "--import SONG").
    void importSong(const juce::File& song);
    // Makes sure the local service answers when the given origin is on loopback (started for this
    // run otherwise). False, with an error shown, when it cannot be started.
    bool ensureLocalService(const juce::String& origin);

    // The first start's question about sharing usage information; the answer is stored.
    bool askAnalyticsConsent();
    // Where the analytics layer is told of the user's choice (first start, "Share Usage
    // Information").
    std::function<void(bool)> onAnalyticsEnabled;
    // The analytics properties the window knows: "cd2", the audio output device's name, and
    // "cd3", the interface language's name, both in lower case.
    juce::StringPairArray deviceAndLanguageProperties() const;
    // Where they go when the device or the language changes.
    std::function<void(const juce::StringPairArray&)> onUserProperties;

    // "Check for updates...": reads the feed, tells the outcome, and on the user's word downloads the
    // installer to a file of their choice with a progress window.
    void checkForUpdates();
    // The feed the next check reads; ignored while a download runs.
    void setUpdateFeedUrl(const juce::String& url);
    updates::Updater& getUpdater() { return *updater; }
    juce::DialogWindow* getDownloadWindow() { return downloadWindow.get(); }

    commands::State commandState();
    VarnuTabs& getTabs() { return mainComponent->getTabs(); }
    MainComponent& getMainComponent() { return *mainComponent; }
    Auth0& getLogin() { return auth; }
    AudioSystem& getAudioSystem() { return *audioSystem; }
    const LanguageSelection& getLanguageSelection() const { return languageSelection; }
    RecentFiles& getRecentFiles() { return recentFiles; }
    service::LocalServiceStarter& getLocalService() { return localService; }
    juce::ApplicationCommandManager& getCommandManager() { return *commandManager; }
    bool isBusy() const;
    bool isPlayerAttached() const { return audioSystem->isPlayerAttached() || playerAttachedLater; }
    // Attaches the player to a device opened after start-up found none.
    void attachPlayerIfDeviceOpened();

    // juce::DocumentWindow
    void minimisationStateChanged(bool isNowMinimised) override;
    void closeButtonPressed() override;
    // juce::ActionListener: a path dropped on a project's waveform area.
    void actionListenerCallback(const juce::String& message) override;
    // juce::MenuBarModel
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;
    // juce::ApplicationCommandTarget
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

private:
    // Marks a flow that may run a dialog or a modal loop: hand-offs wait until it ends.
    struct BusyScope {
        explicit BusyScope(MainWindow& w);
        ~BusyScope();
        MainWindow& window;
    };

    struct Drain : juce::AsyncUpdater {
        std::function<void()> action;
        void handleAsyncUpdate() override { action(); }
    };
    void handlePendingHandOffs();
    struct HandOffItem {
        bool importSong = false;
        juce::String text;
    };
    void handleHandOff(const HandOffItem& item);
    void selectAudioDevice();
    void refreshUserProperties();
    void showShortcutEditor();
    void toggleHelpTips();
    void toggleSetting(const char* key, bool defaultValue);
    void setSetting(const char* key, const juce::var& value);
    void settingsChanged();
    void loginThroughLoopback();
    void showError(const DialogText& title, const DialogText& message);
    ProjectServices makeProjectServices();
    juce::PopupMenu recentFilesMenu(bool& anyAdded);

    juce::SharedResourcePointer<SettingsStore> settingsStore;
    juce::SharedResourcePointer<juce::ApplicationCommandManager> commandManager;
    DialogRunner& dialogs;
    std::function<void()> requestQuit;
    RecentFiles recentFiles;
    juce::SharedResourcePointer<DropImportUpdater> dropImportUpdater;
    Auth0 auth;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    // Declared before the content so that it stops after every project's separation has ended.
    service::LocalServiceStarter localService;
    std::unique_ptr<AudioSystem> audioSystem;
    LanguageSelection languageSelection;
    bool playerAttachedLater = false;
    std::unique_ptr<MainComponent> mainComponent;
    // Owned, so that teardown deletes it before the command manager's key mappings it edits.
    std::unique_ptr<juce::DialogWindow> shortcutEditor;
    std::unique_ptr<updates::Updater> updater;
    // Declared after the updater: the progress dialog listens to it and goes first.
    std::unique_ptr<juce::DialogWindow> downloadWindow;

    int busyDepth = 0;
    std::deque<HandOffItem> pendingHandOffs;
    Drain handOffDrain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
};
