#pragma once

#include "service/DeploymentValues.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <utility>

// Every outside endpoint the application talks to, its identity at the identity service and its
// version, in one place. The addresses are deployment values chosen at configure time.
namespace service {

inline constexpr const char* identityServiceUrl = deployment::identityServiceUrl;
inline constexpr const char* oauthScope = "tlv:user%20audiofile:owner";
inline constexpr const char* apiAudience = deployment::apiAudience;
inline constexpr const char* clientId = "Qm7RtL2vXw9Kp4ZcNb8HjD3sFy6GaE1u";
inline constexpr const char* redirectUri = "varnustems://auth/callback";
inline constexpr const char* releaseApiUrl = deployment::releaseApiUrl;
inline constexpr const char* releaseStorageUrl = deployment::releaseStorageUrl;
inline constexpr const char* testingApiUrl = deployment::testingApiUrl;
inline constexpr const char* testingStorageUrl = deployment::testingStorageUrl;
inline constexpr const char* drumsServicePath = "api/v2/pulsak/";
inline constexpr const char* pitchServicePath = "api/v2/melvane/";
inline constexpr const char* vocalsServicePath = "api/v2/lumet/";
inline constexpr const char* vocalsServicePathV3 = "api/v3/lumet/";
inline constexpr const char* updateFeedUrl = deployment::updateFeedUrl;
inline constexpr const char* testUpdateFeedUrl = deployment::testUpdateFeedUrl;
inline constexpr const char* applicationVersion = "2.2.1";

struct ServerUrls {
    juce::String storage; // upload storage base, ending in "/v1"
    juce::String api;     // separation API base, no trailing slash
};

// The override's addresses when one is set. Otherwise the release servers, unless the settings ask for another API
// ("server_choice" or "test_mode" set, then "target_server"); the testing storage goes with exactly the testing API.
// The settings are read on every call, so a change of server applies to the next request. Any thread.
ServerUrls getServerUrls();

// Points every address of this process (API, storage and identity service) at one origin without
// touching the settings, so that nothing of it outlives the process; the empty text ends it. For the
// command line's "--server". The storage is the deployment's own storage for its release or
// testing API, else the release storage's path on that origin. Any thread.
void setServerOverride(const juce::String& origin);
// The identity service's origin: the override's when one is set.
juce::String identityUrl();

// A service path below an API base, with one "/" between them.
juce::String serviceUrl(const juce::String& apiBase, const juce::String& servicePath);

// A text shared by the whole process and replaced only as a whole: a reader on another thread sees
// the old or the new value, never a mixture.
class SharedText {
public:
    juce::String get() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return value;
    }
    void set(const juce::String& newValue) {
        juce::String old;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            old = std::exchange(value, newValue);
        }
    }
    void clear() { set({}); }

private:
    mutable std::mutex mutex;
    juce::String value;
};

// Empty, or the complete header line "authorization: Bearer " + access token, sent with every
// service request.
SharedText& authorizationHeader();
// Empty, or the percent-escaped "sub" claim of the access token: the user's storage folder.
SharedText& storageUserId();

} // namespace service
