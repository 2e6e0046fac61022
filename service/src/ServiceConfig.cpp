/*
 * Works out which servers the client talks to and holds the authorization header and storage user
 * that requests share. A non-empty override decides the identity, API and storage addresses
 * together. Without one, API and storage come from the user's settings and the identity address is
 * fixed. Each shared text is a function-local static, built on first use.
 */
#include "service/ServiceConfig.h"

#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>

#include <juce_events/juce_events.h>

namespace service {

namespace {

SharedText& serverOverride() {
    static SharedText text;
    return text;
}

// The storage that goes with an API origin: the deployment's own for its two APIs; for any other
// origin the release storage's path on that origin, as one server stands in for all.
juce::String storageFor(const juce::String& apiBase) {
    if (apiBase == releaseApiUrl)
        return releaseStorageUrl;
    if (apiBase == testingApiUrl)
        return testingStorageUrl;
    const juce::String release(releaseStorageUrl);
    const juce::String path = juce::URL(release).getSubPath();
    return apiBase + "/" + path.trimCharactersAtStart("/");
}

} // namespace

void setServerOverride(const juce::String& origin) {
    serverOverride().set(origin.trimCharactersAtEnd("/"));
}

juce::String identityUrl() {
    const juce::String origin = serverOverride().get();
    return origin.isNotEmpty() ? origin : juce::String(identityServiceUrl);
}

ServerUrls getServerUrls() {
    if (const juce::String origin = serverOverride().get(); origin.isNotEmpty())
        return {storageFor(origin), origin};
    ServerUrls urls{releaseStorageUrl, releaseApiUrl};
    juce::SharedResourcePointer<SettingsStore> store;
    juce::PropertiesFile& file = *store->getUserSettings();
    // Held across both reads, so another thread cannot change the target server between the check
    // and the value.
    const juce::ScopedLock lock(file.getLock());
    if (settings::useTargetServer(file)) {
        urls.api = file.getValue(settings::targetServer, releaseApiUrl);
        // Other target servers keep the release storage here, unlike an override, which goes
        // through storageFor.
        if (urls.api == testingApiUrl)
            urls.storage = testingStorageUrl;
    }
    return urls;
}

// Exactly one slash joins the parts: "base/" and "/run" give "base/run".
juce::String serviceUrl(const juce::String& apiBase, const juce::String& servicePath) {
    return apiBase.trimCharactersAtEnd("/") + "/" + servicePath.trimCharactersAtStart("/");
}

SharedText& authorizationHeader() {
    static SharedText text;
    return text;
}

SharedText& storageUserId() {
    static SharedText text;
    return text;
}

} // namespace service
