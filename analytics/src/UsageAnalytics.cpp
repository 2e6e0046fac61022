/*
 * Keeps one process-wide session between the program and the framework's analytics singleton.
 * setUp opens it and shutDown closes it; outside that span events are dropped, while user
 * properties are stored and applied by the next setUp. Calls from other threads are posted to the
 * message thread, which is why the session needs no lock. Withdrawing consent replaces the
 * destination rather than the session, so the same options and properties serve again if the user
 * later agrees.
 */
#include "analytics/UsageAnalytics.h"

#include "analytics/ClientId.h"

#include <service/ServiceConstants.h>
#include <settings/SettingsKeys.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace analytics {

namespace {

// The options outlive setUp because a replacement destination is built from them. The properties
// are the full merged set, needed because the framework replaces its own set on each update.
struct Session {
    bool active = false;
    GoogleAnalyticsDestination::Options options;
    juce::StringPairArray properties;
};

// Touched on the message thread only.
Session& session() {
    static Session instance;
    return instance;
}

bool onMessageThread() {
    return juce::MessageManager::existsAndIsCurrentThread();
}

// The framework's list takes ownership at release(), so the returned pointer is valid only until
// that destination is removed.
GoogleAnalyticsDestination* addDestination() {
    auto destination = std::make_unique<GoogleAnalyticsDestination>(session().options);
    auto* raw = destination.get();
    juce::Analytics::getInstance()->addDestination(destination.release());
    return raw;
}

// The session is checked on delivery, not when the event was posted. An event that arrives after
// shutDown is dropped here and does not bring the deleted singleton back through getInstance.
void logOnMessageThread(const juce::String& name, const juce::StringPairArray& parameters, int type) {
    if (session().active)
        juce::Analytics::getInstance()->logEvent(name, parameters, type);
}

void mergeOnMessageThread(const juce::StringPairArray& properties) {
    Session& s = session();
    // A repeated key takes the new value and other keys stay: "av" set twice keeps the second
    // value and leaves "an" alone.
    s.properties.addArray(properties);
    if (s.active)
        juce::Analytics::getInstance()->setUserProperties(s.properties);
}

} // namespace

juce::String trackingIdFor(const juce::PropertiesFile& userSettings) {
    const bool testing = userSettings.getBoolValue(settings::analyticsTesting, settings::defaults::analyticsTesting) ||
                         userSettings.getBoolValue(settings::testMode, settings::defaults::testMode);
    return testing ? service::deployment::testingTrackingId : service::deployment::releaseTrackingId;
}

GoogleAnalyticsDestination::Options deploymentOptions(const juce::PropertiesFile& userSettings) {
    GoogleAnalyticsDestination::Options options;
    options.collectorUrl = service::analyticsCollectorUrl;
    options.trackingId = trackingIdFor(userSettings);
    return options;
}

juce::StringPairArray startProperties(const juce::String& applicationName, const juce::String& version) {
    juce::StringPairArray properties;
    properties.set("an", applicationName);
    properties.set("av", version);
    // Without a primary display "sr" is left out; an area 1920 wide and 1080 high gives
    // "1920x1080".
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()) {
        const auto area = display->totalArea;
        properties.set("sr", juce::String(area.getWidth()) + "x" + juce::String(area.getHeight()));
    }
    properties.set("ul", juce::SystemStats::getUserLanguage());
    properties.set("cd1", operatingSystemProperty());
    return properties;
}

bool setUp(GoogleAnalyticsDestination::Options options, const juce::StringPairArray& properties) {
    jassert(onMessageThread());
    Session& s = session();
    if (s.active)
        return false;
    s.options = std::move(options);
    auto* framework = juce::Analytics::getInstance();
    // Suspended first: nothing may be queued before the user has answered.
    framework->setSuspended(true);
    framework->setUserId(analyticsUserId());
    // Must precede the merge, which merely stores the properties while the session is inactive and
    // would not pass them to the framework.
    s.active = true;
    mergeOnMessageThread(properties);
    addDestination();
    return true;
}

void setAnalyticsEnabled(bool enabled) {
    jassert(onMessageThread());
    if (!session().active)
        return;
    auto* framework = juce::Analytics::getInstance();
    // Resuming has to come before the event below, because a suspended framework ignores events.
    framework->setSuspended(!enabled);
    juce::StringPairArray parameters;
    parameters.set("label", enabled ? "true" : "false");
    framework->logEvent("enable_usage_analytics", parameters, 0);
    if (!enabled) {
        // The framework's queue cannot be emptied from outside: the destination that holds it
        // goes, at once and with its post in progress cancelled, and an empty one takes its place.
        if (auto* old = currentDestination()) {
            // Must precede the removal: removing deletes the destination, and its destructor would
            // otherwise sleep for lingerMs on the message thread.
            old->discardOnDestruction();
            framework->getDestinations().removeObject(old);
        }
        addDestination();
    }
}

void logEvent(const juce::String& name, const juce::StringPairArray& parameters, int type) {
    if (onMessageThread()) {
        logOnMessageThread(name, parameters, type);
        return;
    }
    // The arguments are captured by value because the caller's references may be gone when the
    // message thread runs this.
    juce::MessageManager::callAsync([name, parameters, type] { logOnMessageThread(name, parameters, type); });
}

void setUserProperties(const juce::StringPairArray& properties) {
    if (onMessageThread()) {
        mergeOnMessageThread(properties);
        return;
    }
    juce::MessageManager::callAsync([properties] { mergeOnMessageThread(properties); });
}

void shutDown() {
    jassert(onMessageThread());
    Session& s = session();
    if (!s.active)
        return;
    // Cleared first, so that calls still waiting in the message queue find no session.
    s.active = false;
    s.properties.clear();
    // Deleting the destination runs its destructor, so this blocks for lingerMs (1000 by default)
    // and then until its thread has ended.
    juce::Analytics::getInstance()->getDestinations().clear();
    juce::Analytics::deleteInstance();
}

// The session check comes first because getInstance would create the singleton if there were none.
GoogleAnalyticsDestination* currentDestination() {
    if (!session().active)
        return nullptr;
    for (auto* destination : juce::Analytics::getInstance()->getDestinations())
        if (auto* ours = dynamic_cast<GoogleAnalyticsDestination*>(destination))
            return ours;
    return nullptr;
}

} // namespace analytics
