#pragma once

// The application's service constants, as plain texts, so that the rest of the service does not
// see the framework the application is built on.

#include <string>

namespace localservice {

struct ServiceConstants {
    std::string identityServiceUrl;
    std::string oauthScope; // as the application sends it: percent-encoded space between scopes
    std::string apiAudience;
    std::string clientId;
    std::string redirectUri;
    std::string releaseApiUrl;
    std::string releaseStorageUrl;
    std::string testingApiUrl;
    std::string testingStorageUrl;
    std::string drumsServicePath;
    std::string pitchServicePath;
    std::string vocalsServicePath;
    std::string vocalsServicePathV3;
    std::string updateFeedUrl;
    std::string testUpdateFeedUrl;
    std::string applicationVersion;
};

const ServiceConstants& serviceConstants();

} // namespace localservice
