#pragma once

#include "service/ServiceConstants.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <utility>

// The server choice and the texts every service request carries. The constants themselves are in
// ServiceConstants.h, which needs no JUCE.
namespace service {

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
