/*
 * Copies the application's framework-side constants into one shared set of plain strings.
 */
#include "Constants.h"

#include <service/ServiceConstants.h>

namespace localservice {

const ServiceConstants& serviceConstants() {
    // Built once, on the first call. The values are matched to the struct's fields by position,
    // and as all are strings, a swapped pair would still compile.
    static const ServiceConstants constants{
        service::identityServiceUrl,  service::oauthScope,
        service::apiAudience,         service::clientId,
        service::redirectUri,         service::releaseApiUrl,
        service::releaseStorageUrl,   service::testingApiUrl,
        service::testingStorageUrl,   service::drumsServicePath,
        service::pitchServicePath,    service::vocalsServicePath,
        service::vocalsServicePathV3, service::updateFeedUrl,
        service::testUpdateFeedUrl,   service::applicationVersion,
    };
    return constants;
}

} // namespace localservice
