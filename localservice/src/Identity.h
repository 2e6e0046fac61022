#pragma once

// The identity service: the authorisation-code grant with PKCE (S256) for the application's one
// registered client, and the access tokens it issues and checks (JSON Web Tokens signed with
// HMAC-SHA-256 under a key kept in the data folder).

#include "Config.h"
#include "Util.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace localservice {

struct IdentityKeys {
    std::string signingKey; // 32 random bytes
    std::string userId;     // the "sub" of the one local user
};

// Loads the signing key and the user's identifier from `dir`, making them on first start.
IdentityKeys ensureIdentityKeys(const std::filesystem::path& dir);

class Identity {
public:
    Identity(const Config& config, IdentityKeys keys);

    // GET "authorize": approves the local user at once, when the request comes from a process
    // of the user the service runs as.
    void authorize(const httplib::Request& req, const Fields& query, httplib::Response& res);
    // POST "oauth/token/" with its body already read.
    void token(const httplib::Request& req, const std::string& body, httplib::Response& res);

    // The "sub" of the request's valid access token; otherwise answers 401 and returns nullopt.
    std::optional<std::string> authenticate(const httplib::Request& req, httplib::Response& res) const;

    const std::string& userId() const { return keys.userId; }

    // A signed access token for the local user (also what a successful token request answers).
    std::string issueToken(const std::string& scope) const;

private:
    struct PendingCode {
        std::string challenge;
        std::string redirectUri;
        std::string audience;
        std::string scope;
        std::chrono::steady_clock::time_point expiry;
    };

    const Config& config;
    const IdentityKeys keys;
    std::mutex mutex;
    std::unordered_map<std::string, PendingCode> codes;
};

} // namespace localservice
