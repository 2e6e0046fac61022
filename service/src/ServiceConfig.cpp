#include "service/ServiceConfig.h"

#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>

#include <juce_events/juce_events.h>

namespace service {

ServerUrls getServerUrls() {
    ServerUrls urls{releaseStorageUrl, releaseApiUrl};
    juce::SharedResourcePointer<SettingsStore> store;
    juce::PropertiesFile& file = *store->getUserSettings();
    const juce::ScopedLock lock(file.getLock());
    if (settings::useTargetServer(file)) {
        urls.api = file.getValue(settings::targetServer, releaseApiUrl);
        if (urls.api == testingApiUrl)
            urls.storage = testingStorageUrl;
    }
    return urls;
}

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
