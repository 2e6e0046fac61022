#include "app/VarnuStemsApplication.h"

#include "app/LaunchArguments.h"

#include <analytics/UsageAnalytics.h>
#include <platform/DesktopIntegration.h>
#include <service/ServiceConfig.h>
#include <service/TokenStore.h>
#include <settings/SettingsKeys.h>

#include <iostream>

namespace {

std::unique_ptr<platform::SingleInstance>& adopted() {
    static std::unique_ptr<platform::SingleInstance> instance;
    return instance;
}

} // namespace

void VarnuStemsApplication::adoptInstance(std::unique_ptr<platform::SingleInstance> instance) {
    adopted() = std::move(instance);
}

void VarnuStemsApplication::initialise(const juce::String&) {
    instance = std::move(adopted());
    const juce::StringArray arguments = getCommandLineParameterArray();

    // "--server URL": every service address of this run on one origin, held in memory only (as the
    // command line's option), with a token of its own that never replaces the user's.
    if (const int at = arguments.indexOf("--server");
        at >= 0 && at + 1 < arguments.size() && arguments[at + 1].startsWith("https://")) {
        service::tokenstore::keepInMemoryOnly();
        service::setServerOverride(arguments[at + 1]);
    }

    // 1. The settings store sets itself up on first use; 2. the look.
    settingsStore->getUserSettings();
    look = std::make_unique<VarnuLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(look.get());

    // Analytics once for the whole run (the window's content is rebuilt on a language change),
    // suspended until the user's answer below.
    analytics::setUp(analytics::deploymentOptions(*settingsStore->getUserSettings()),
                     analytics::startProperties(getApplicationName(), getApplicationVersion()));

    // 3. The window, built in its own order.
    mainWindow = std::make_unique<MainWindow>(getApplicationName(), dialogs, [this] { systemRequestedQuit(); });
    mainWindow->onAnalyticsEnabled = analytics::setAnalyticsEnabled;
    mainWindow->onUserProperties = analytics::setUserProperties;

    // The desktop learns that this program opens "varnustems:" addresses and project files; the
    // tools it runs for that take a moment, so they run beside the start-up.
    const std::string executable =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
    desktopRegistration =
        std::async(std::launch::async, [executable] { return platform::desktop::registerForUser(executable); });

    watchHandOffs();

    // 4. Project files among the arguments; "--import SONG" as a later launch would hand it over.
    for (const auto& file : launch::filesToOpen(arguments))
        mainWindow->openFile(file);
    if (const int at = arguments.indexOf("--import"); at >= 0 && at + 1 < arguments.size())
        mainWindow->handOff({"--import", arguments[at + 1]});

    // 21. to 23. Usage analytics: asked once, on the first start.
    juce::PropertiesFile& settings = *settingsStore->getUserSettings();
    const bool consent = settings.getValue(settings::enableAnalytics).isNotEmpty()
                             ? settings.getBoolValue(settings::enableAnalytics, false)
                             : mainWindow->askAnalyticsConsent();
    analytics::setAnalyticsEnabled(consent);
    analytics::setUserProperties(mainWindow->deviceAndLanguageProperties());

    // The local service, when the configured one is on loopback and nothing answers there, is
    // started for this run once the window is up.
    juce::Component::SafePointer<MainWindow> window(mainWindow.get());
    juce::MessageManager::callAsync([window] {
        if (window != nullptr)
            window->ensureLocalService(service::getServerUrls().api);
    });

    // The end of start-up.
    analytics::logEvent("start", {}, 0);
}

void VarnuStemsApplication::watchHandOffs() {
    if (instance == nullptr || instance->role() != platform::SingleInstance::Role::primary)
        return;
    watchedSocket = instance->listeningSocket();
    juce::LinuxEventLoop::registerFdCallback(watchedSocket, [this](int) { acceptHandOff(); });
}

void VarnuStemsApplication::acceptHandOff() {
    if (instance == nullptr || mainWindow == nullptr)
        return;
    if (const auto arguments = instance->acceptHandOff()) {
        juce::StringArray items;
        for (const auto& argument : *arguments)
            items.add(juce::String::fromUTF8(argument.c_str()));
        // Queued while a dialog runs, handled after it ends.
        mainWindow->handOff(items);
    }
}

void VarnuStemsApplication::anotherInstanceStarted(const juce::String& commandLine) {
    if (mainWindow != nullptr)
        mainWindow->handOff({commandLine});
}

void VarnuStemsApplication::systemRequestedQuit() {
    if (mainWindow == nullptr || mainWindow->closeAllTabs())
        quit();
}

void VarnuStemsApplication::shutdown() {
    if (watchedSocket >= 0)
        juce::LinuxEventLoop::unregisterFdCallback(watchedSocket);
    watchedSocket = -1;
    settingsStore->saveIfNeeded();
    mainWindow.reset();
    analytics::shutDown();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    look.reset();
    if (desktopRegistration.valid()) {
        const std::string error = desktopRegistration.get();
        if (!error.empty())
            std::cerr << "varnu-stems: the desktop does not know this program: " << error << std::endl;
    }
    // The lock goes last: a launch from now on starts a new instance.
    instance.reset();
}
