#pragma once

#include "app/MainWindow.h"

#include <platform/SingleInstance.h>
#include <service/ServiceConstants.h>
#include <ui/dialogs/JuceDialogRunner.h>
#include <ui/look/VarnuLookAndFeel.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <future>
#include <memory>
#include <string>

// The application object: start-up and shutdown in their order, a later launch's arguments, and
// the quit that first closes every tab with its questions.
//
// One running application per user is decided before the framework starts (main()): this object
// receives the running instance's listening side and watches it for later launches.
class VarnuStemsApplication : public juce::JUCEApplication {
public:
    VarnuStemsApplication() = default;

    // main() hands over the single-instance lock before the framework creates this object.
    static void adoptInstance(std::unique_ptr<platform::SingleInstance> instance);

    const juce::String getApplicationName() override { return SettingsStore::applicationName; }
    const juce::String getApplicationVersion() override { return service::applicationVersion; }
    // Decided by our own lock and socket (the framework's hand-off does nothing on Linux).
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void memoryWarningReceived() override {}
    bool backButtonPressed() override { return false; }

    MainWindow* getMainWindow() const { return mainWindow.get(); }

private:
    void watchHandOffs();
    void acceptHandOff();

    juce::SharedResourcePointer<SettingsStore> settingsStore;
    juce::SharedResourcePointer<juce::ApplicationCommandManager> commandManager;
    std::unique_ptr<platform::SingleInstance> instance;
    std::unique_ptr<VarnuLookAndFeel> look;
    JuceDialogRunner dialogs;
    std::unique_ptr<MainWindow> mainWindow;
    std::future<std::string> desktopRegistration;
    int watchedSocket = -1;
};
