#pragma once

#include "service/DeploymentValues.h"

// Every outside endpoint the application talks to, its identity at the identity service and its
// version, in one place. The addresses are deployment values chosen at configure time. Plain
// constants without JUCE, so that the local service that stands in for these endpoints shares them
// without linking the application's libraries.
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
// The analytics collector's origin; batches go to its "/batch".
inline constexpr const char* analyticsCollectorUrl = deployment::analyticsCollectorUrl;
inline constexpr const char* releaseTrackingId = deployment::releaseTrackingId;
inline constexpr const char* testingTrackingId = deployment::testingTrackingId;
// "Report an issue..." writes to this address; "VARNU STEMS Help" opens the user guide.
inline constexpr const char* supportMailAddress = deployment::supportMailAddress;
inline constexpr const char* userGuideUrl = deployment::userGuideUrl;
inline constexpr const char* applicationVersion = "2.2.1";

} // namespace service
