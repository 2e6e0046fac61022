/*
 * Parses addresses, finds the default port and data folder, and derives the service's paths and
 * identities from the application's constants. parseUrl is the base of the rest: the port, the
 * choice between testing and release addresses and the request paths all come from its parts.
 * applyServiceConstants reads the port from the configuration, so that must be set before the
 * call. The origin used in answers is kept per thread, apart from the shared configuration.
 */
#include "Config.h"

#include "Constants.h"
#include "Util.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <utility>

namespace localservice {

std::optional<UrlParts> parseUrl(std::string_view url) {
    UrlParts parts;
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        return std::nullopt;
    parts.scheme = toLower(url.substr(0, schemeEnd));
    if (parts.scheme != "https" && parts.scheme != "http")
        return std::nullopt;
    std::string_view rest = url.substr(schemeEnd + 3);
    if (rest.find_first_of("?#") != std::string_view::npos)
        return std::nullopt;
    const std::size_t pathStart = rest.find('/');
    const std::string_view authority = rest.substr(0, pathStart);
    parts.path = pathStart == std::string_view::npos ? std::string() : std::string(rest.substr(pathStart));
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return std::nullopt;
    std::string_view hostPart = authority;
    std::string_view portPart;
    // An IPv6 address has colons of its own, so the port is looked for only behind the closing
    // bracket: "[::1]:8080" splits into "[::1]" and "8080".
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        hostPart = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            portPart = after.substr(1);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        hostPart = authority.substr(0, colon);
        portPart = authority.substr(colon + 1);
    }
    if (hostPart.empty())
        return std::nullopt;
    parts.host = toLower(hostPart);
    if (authority.find(':') != std::string_view::npos && authority.front() != '[' && portPart.empty())
        return std::nullopt;
    if (!portPart.empty()) {
        // Five digits make at most 99999, so the sum below cannot overflow an int before the range
        // check.
        if (portPart.size() > 5)
            return std::nullopt;
        int port = 0;
        for (const char c : portPart) {
            if (c < '0' || c > '9')
                return std::nullopt;
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535)
            return std::nullopt;
        parts.port = port;
    }
    return parts;
}

bool isLoopbackHost(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

int defaultPort() {
    // A release address that names a loopback host without a port leaves port at -1, and the fixed
    // number is used.
    if (const auto url = parseUrl(serviceConstants().releaseApiUrl); url && isLoopbackHost(url->host) && url->port > 0)
        return url->port;
    return 47821;
}

std::filesystem::path defaultDataDir() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        // Without an absolute HOME, the password database's entry for the effective user decides,
        // and "/" when there is no entry.
        if (home == nullptr || home[0] != '/') {
            const passwd* entry = ::getpwuid(::geteuid());
            home = entry != nullptr ? entry->pw_dir : "/";
        }
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / "VarnuStems" / "local-service";
}

namespace {

std::string pathOf(const std::string& url) {
    const auto parts = parseUrl(url);
    std::string path = parts ? parts->path : std::string();
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

// Leaves exactly one slash at the joint, whichever side brought it: a base path "/v1/" and
// "/drums" give "/v1/drums".
std::string joinService(const std::string& apiBase, const std::string& servicePath) {
    std::string path = servicePath;
    while (!path.empty() && path.front() == '/')
        path.erase(path.begin());
    return pathOf(apiBase) + "/" + path;
}

} // namespace

void applyServiceConstants(Config& config) {
    const ServiceConstants& c = serviceConstants();
    const auto testingApi = parseUrl(c.testingApiUrl);
    // The testing addresses apply only when the testing API is on this machine at this very port.
    // If it shares the default port, the release addresses win.
    const bool testing = testingApi && isLoopbackHost(testingApi->host) && testingApi->port == config.port &&
                         config.port != defaultPort();
    const std::string& apiBase = testing ? c.testingApiUrl : c.releaseApiUrl;

    config.origin = "https://localhost:" + std::to_string(config.port);
    config.authorizePath = pathOf(c.identityServiceUrl) + "/authorize";
    config.tokenPath = pathOf(c.identityServiceUrl) + "/oauth/token/";
    config.storagePath = pathOf(testing ? c.testingStorageUrl : c.releaseStorageUrl);
    config.drumsPath = joinService(apiBase, c.drumsServicePath);
    config.pitchPath = joinService(apiBase, c.pitchServicePath);
    config.vocalsPath = joinService(apiBase, c.vocalsServicePath);
    config.vocalsPathV3 = joinService(apiBase, c.vocalsServicePathV3);
    config.feedPath = pathOf(c.updateFeedUrl);
    config.testFeedPath = pathOf(c.testUpdateFeedUrl);
    // Keeps the feed's folder and swaps its last part: "/updates/feed.xml" gives
    // "/updates/installers/". Needs feedPath to be set already.
    config.installerPrefix = config.feedPath.substr(0, config.feedPath.rfind('/') + 1) + "installers/";

    config.issuer = c.identityServiceUrl + "/";
    config.audience = c.apiAudience;
    config.clientId = c.clientId;
    config.redirectUri = c.redirectUri;
    config.scopes.clear();
    // The scope constant joins its scopes with an already percent-encoded space.
    const std::string scope = percentDecode(c.oauthScope).value_or(c.oauthScope);
    // Splits at spaces: "read write" inserts "read" and "write". Repeated spaces make empty
    // pieces, which are skipped, and the set drops duplicates.
    for (std::size_t start = 0; start < scope.size();) {
        const std::size_t end = std::min(scope.find(' ', start), scope.size());
        if (end > start)
            config.scopes.insert(scope.substr(start, end - start));
        start = end + 1;
    }
    config.applicationVersion = c.applicationVersion;
    // A version chosen beforehand is kept; only an empty one falls back to the application's own,
    // so that the feed then offers nothing newer.
    if (config.offerVersion.empty())
        config.offerVersion = c.applicationVersion;
}

namespace {
// One value per thread, so requests handled at the same time on different threads do not see each
// other's origin. It stays until set again, and an empty text brings config.origin back.
thread_local std::string requestOrigin;
} // namespace

std::string answerOrigin(const Config& config) {
    return requestOrigin.empty() ? config.origin : requestOrigin;
}

void setAnswerOrigin(std::string origin) {
    requestOrigin = std::move(origin);
}

} // namespace localservice
