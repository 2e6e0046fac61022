/*
 * Runs the authorization-code login of one client and issues and checks its bearer tokens.
 * authorize validates the query, stores a pending code and redirects with it; token takes that
 * code out again, compares the request with what was stored and answers with a token from
 * issueToken. authenticate later checks such a token with nothing but the signing key and the
 * configuration. Of the object's own members only the map of pending codes changes after
 * construction, so the mutex guards that map alone. ensureIdentityKeys comes first, because the
 * constructor takes the keys it returns.
 */
#include "Identity.h"

#include "Http.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>

namespace localservice {

namespace {

// A key file of any other length counts as absent, and a new key takes its place.
constexpr std::size_t signingKeyBytes = 32;
// Longer tokens are turned away before anything in them is decoded or hashed.
constexpr std::size_t maxTokenBytes = 4096;

// Six characters of prefix and 24 lower-case hexadecimal digits, the form ensureIdentityKeys makes
// from 12 random bytes.
bool isUserId(const std::string& text) {
    return text.size() == 30 && startsWith(text, "local|") && std::all_of(text.begin() + 6, text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// RFC 7636: 43 to 128 characters of the unreserved set.
bool isCodeVerifier(const std::string& text) {
    return text.size() >= 43 && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
           });
}

// A SHA-256 digest has 32 bytes, which is 43 characters of unpadded base64url (256 bits / 6,
// rounded up). The length of the text is checked besides the decoded size because token compares
// the challenge as text with its own encoding.
bool isS256Challenge(const std::string& text) {
    const auto decoded = base64UrlDecode(text);
    return text.size() == 43 && decoded && decoded->size() == 32;
}

// An address that already has a query is continued with '&': "a?x=1" and "code=2" give
// "a?x=1&code=2".
std::string withQuery(const std::string& uri, const std::string& query) {
    return uri + (uri.find('?') == std::string::npos ? "?" : "&") + query;
}

// Call this only once the redirect address has been matched with the configured one, or the answer
// would send the browser to an address the request chose. The state is a pointer so that a missing
// one is left out while an empty one is still returned.
void redirectWithError(httplib::Response& res, const std::string& redirectUri, const std::string* state,
                       const std::string& error, const std::string& description) {
    std::string query = "error=" + escapeQueryValue(error) + "&error_description=" + escapeQueryValue(description);
    if (state != nullptr)
        query += "&state=" + escapeQueryValue(*state);
    res.set_redirect(withQuery(redirectUri, query), 302);
    res.set_header("Cache-Control", "no-store");
}

// Token errors carry the same headers against caching as the successful answer.
void oauthError(httplib::Response& res, int status, const std::string& error, const std::string& description) {
    sendError(res, status, error, description);
    res.set_header("Cache-Control", "no-store");
    res.set_header("Pragma", "no-cache");
}

// Wall-clock time, because "iat" and "exp" are Unix times that must keep their meaning after a
// restart. Pending codes live only in memory and use the steady clock instead.
long long nowSeconds() {
    return static_cast<long long>(std::time(nullptr));
}

} // namespace

// Keeping both values on disk lets issued tokens and the user's "sub" stay valid over a restart.
// The two files are handled separately: with a good key and a malformed identifier, only the
// identifier is made anew. A new key makes every token signed with the former one fail in
// authenticate.
IdentityKeys ensureIdentityKeys(const std::filesystem::path& dir) {
    ensurePrivateDirectory(dir);
    IdentityKeys keys;
    const auto keyFile = dir / "signing-key";
    if (auto key = readSmallFile(keyFile, 1024); key && key->size() == signingKeyBytes) {
        keys.signingKey = std::move(*key);
    } else {
        keys.signingKey = randomBytes(signingKeyBytes);
        // Mode 0600 keeps the key from other users, who could sign tokens of their own with it.
        writeFileAtomically(keyFile, keys.signingKey, 0600);
    }
    const auto userFile = dir / "user-id";
    if (auto user = readSmallFile(userFile, 1024); user && isUserId(*user)) {
        keys.userId = std::move(*user);
    } else {
        keys.userId = "local|" + randomHex(12);
        writeFileAtomically(userFile, keys.userId, 0600);
    }
    return keys;
}

// The configuration is held by reference, so it must outlive this object; the keys are moved in.
Identity::Identity(const Config& config, IdentityKeys keys) : config(config), keys(std::move(keys)) {}

// Each failed check returns before a code is stored. A wrong client or redirect address is
// answered in place with a 400; later failures travel back to the client by redirect, together
// with its state.
void Identity::authorize(const httplib::Request&, const Fields& query, httplib::Response& res) {
    // Without the registered client and its redirect address nothing is sent anywhere.
    const std::string* clientId = findField(query, "client_id");
    if (clientId == nullptr || *clientId != config.clientId) {
        sendError(res, 400, "invalid_client", "Unknown client_id.");
        return;
    }
    // The address must equal the configured one character for character, so an added path or query
    // is refused.
    const std::string* redirectUri = findField(query, "redirect_uri");
    if (redirectUri == nullptr || *redirectUri != config.redirectUri) {
        sendError(res, 400, "invalid_request", "The redirect_uri is not registered for this client.");
        return;
    }
    const std::string* state = findField(query, "state");
    const std::string* responseType = findField(query, "response_type");
    if (responseType == nullptr || *responseType != "code") {
        redirectWithError(res, *redirectUri, state, "unsupported_response_type",
                          "Only response_type=code is supported.");
        return;
    }
    // A missing method is refused as well, although RFC 7636 would read it as "plain". The form of
    // the challenge is settled here, so token can compare it without looking at it again.
    const std::string* method = findField(query, "code_challenge_method");
    const std::string* challenge = findField(query, "code_challenge");
    if (method == nullptr || *method != "S256" || challenge == nullptr || !isS256Challenge(*challenge)) {
        redirectWithError(res, *redirectUri, state, "invalid_request",
                          "A code_challenge made with code_challenge_method=S256 is required.");
        return;
    }
    // A missing audience is accepted and stands for the configured one, which is then stored with
    // the code.
    const std::string* audience = findField(query, "audience");
    if (audience != nullptr && *audience != config.audience) {
        redirectWithError(res, *redirectUri, state, "invalid_request", "Unknown audience.");
        return;
    }
    // Loopback is open to every user of the computer: only the service's own user is approved,
    // and a client whose owner the kernel does not name is nobody's.
    if (!fromOwnUser()) {
        redirectWithError(res, *redirectUri, state, "access_denied",
                          "This service belongs to another user of this computer.");
        return;
    }
    std::string scope;
    if (const std::string* requested = findField(query, "scope"); requested != nullptr) {
        for (std::size_t start = 0; start < requested->size();) {
            // For the last item find returns npos, which min turns into the size, so start becomes
            // size + 1 and the loop ends. "a  b" gives "a", an empty item that is skipped, and
            // "b", joined again as "a b".
            const std::size_t end = std::min(requested->find(' ', start), requested->size());
            const std::string item = requested->substr(start, end - start);
            start = end + 1;
            if (item.empty())
                continue;
            if (config.scopes.count(item) == 0) {
                redirectWithError(res, *redirectUri, state, "invalid_scope", "Unknown scope.");
                return;
            }
            scope += (scope.empty() ? "" : " ") + item;
        }
    }
    // A request with no scope, or with spaces only, is granted every configured scope.
    if (scope.empty())
        for (const auto& item : config.scopes)
            scope += (scope.empty() ? "" : " ") + item;

    // On the steady clock a change of the system time neither ends a code early nor prolongs it.
    const auto now = std::chrono::steady_clock::now();
    std::string code = randomToken(32);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Expired codes go first, so a live one gives way only when the limit is still reached.
        // All codes get the same lifetime, so the earliest expiry marks the oldest. The test for
        // an empty map ends the loop even with a limit of 0.
        std::erase_if(codes, [now](const auto& entry) { return entry.second.expiry <= now; });
        // Logins left unfinished must not block the next one: the oldest waiting code gives way.
        while (!codes.empty() && codes.size() >= config.limits.maxPendingCodes)
            codes.erase(std::min_element(codes.begin(), codes.end(), [](const auto& a, const auto& b) {
                return a.second.expiry < b.second.expiry;
            }));
        // The values token will compare are fixed here, at approval. The scope is stored too
        // because token does not read one from its own request.
        codes.emplace(code, PendingCode{*challenge, *redirectUri, audience != nullptr ? *audience : config.audience,
                                        scope, now + config.limits.codeLifetime});
    }
    std::string query2 = "code=" + code;
    if (state != nullptr)
        query2 += "&state=" + escapeQueryValue(*state);
    res.set_redirect(withQuery(*redirectUri, query2), 302);
    res.set_header("Cache-Control", "no-store");
}

// Both accepted body formats end in one list of fields, so the later checks do not depend on the
// format. A request that fails before the lookup of the code leaves the code usable; from the
// lookup on, a failure costs the code and the client has to go through authorize again.
void Identity::token(const httplib::Request& req, const std::string& body, httplib::Response& res) {
    const std::string type = mediaType(req);
    Fields fields;
    if (type == "application/json") {
        if (!jsonNestingWithin(body, 8)) {
            oauthError(res, 400, "invalid_request", "The body is not a JSON object.");
            return;
        }
        // With exceptions switched off, malformed text gives a discarded value, which is not an
        // object, so it ends in the same answer as a valid array or number.
        const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
        if (!json.is_object()) {
            oauthError(res, 400, "invalid_request", "The body is not a JSON object.");
            return;
        }
        // Members no check below uses must be strings too: an extra {"n": 5} refuses the whole
        // request.
        for (const auto& [name, value] : json.items()) {
            if (!value.is_string()) {
                oauthError(res, 400, "invalid_request", "The member \"" + name + "\" is not a text.");
                return;
            }
            fields.emplace_back(name, value.get<std::string>());
        }
    } else if (type == "application/x-www-form-urlencoded") {
        std::string error;
        auto parsed = parseFields(body, config.limits.maxFields, config.limits.maxFieldBytes, error);
        if (!parsed) {
            oauthError(res, 400, "invalid_request", "The form is malformed: " + error + ".");
            return;
        }
        fields = std::move(*parsed);
    } else {
        oauthError(res, 400, "invalid_request", "The body must be JSON or a form.");
        return;
    }

    const std::string* grantType = findField(fields, "grant_type");
    if (grantType == nullptr) {
        oauthError(res, 400, "invalid_request", "grant_type is missing.");
        return;
    }
    if (*grantType != "authorization_code") {
        oauthError(res, 400, "unsupported_grant_type", "Only the authorization_code grant is supported.");
        return;
    }
    const std::string* clientId = findField(fields, "client_id");
    if (clientId == nullptr || *clientId != config.clientId) {
        oauthError(res, 401, "invalid_client", "Unknown client_id.");
        return;
    }
    const std::string* code = findField(fields, "code");
    if (code == nullptr || code->empty()) {
        oauthError(res, 400, "invalid_request", "code is missing.");
        return;
    }
    // Lookup and removal share one lock, so of two requests with the same code only one gets it.
    // The entry is moved out so that the remaining checks run without the lock.
    std::optional<PendingCode> pending;
    {
        // A code is good for one attempt, whatever its outcome, so a verifier cannot be guessed.
        const std::lock_guard<std::mutex> lock(mutex);
        if (const auto found = codes.find(*code); found != codes.end()) {
            pending = std::move(found->second);
            codes.erase(found);
        }
    }
    if (!pending) {
        oauthError(res, 400, "invalid_grant", "The authorization code is unknown or has been used.");
        return;
    }
    // authorize clears expired codes only when it stores a new one, so an expired entry can still
    // turn up here.
    if (pending->expiry <= std::chrono::steady_clock::now()) {
        oauthError(res, 400, "invalid_grant", "The authorization code has expired.");
        return;
    }
    const std::string* redirectUri = findField(fields, "redirect_uri");
    if (redirectUri == nullptr || *redirectUri != pending->redirectUri) {
        oauthError(res, 400, "invalid_grant", "The redirect_uri does not match the authorization request.");
        return;
    }
    const std::string* verifier = findField(fields, "code_verifier");
    if (verifier == nullptr || !isCodeVerifier(*verifier)) {
        oauthError(res, 400, "invalid_request", "A code_verifier of 43 to 128 characters is required.");
        return;
    }
    // The verifier is hashed and encoded the way the client made its challenge, and the two texts
    // are compared. This ties the code to the program that began the login: knowing the code alone
    // is not enough.
    if (!constantTimeEqual(base64UrlEncode(sha256(*verifier)), pending->challenge)) {
        oauthError(res, 400, "invalid_grant", "The code_verifier does not match the code_challenge.");
        return;
    }
    // The audience may be left out here; when given, it must equal the one bound to the code.
    if (const std::string* audience = findField(fields, "audience");
        audience != nullptr && *audience != pending->audience) {
        oauthError(res, 400, "invalid_grant", "The audience does not match the authorization request.");
        return;
    }
    // issueToken adds the same lifetime to the current time, so "expires_in" agrees with the
    // token's "exp".
    const long long lifetime = config.limits.tokenLifetime.count();
    sendJson(res, 200,
             {{"access_token", issueToken(pending->scope)},
              {"token_type", "Bearer"},
              {"expires_in", lifetime},
              {"scope", pending->scope}});
    res.set_header("Cache-Control", "no-store");
    res.set_header("Pragma", "no-cache");
}

// The signature covers the encoded header and claims with the dot between them, so authenticate
// can check the text as received without rebuilding the JSON. Issued at 1000 with a lifetime of
// 3600, a token has an "exp" of 4600.
std::string Identity::issueToken(const std::string& scope) const {
    const long long now = nowSeconds();
    const nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    const nlohmann::json claims = {{"iss", config.issuer},
                                   {"sub", keys.userId},
                                   {"aud", config.audience},
                                   {"iat", now},
                                   {"exp", now + config.limits.tokenLifetime.count()},
                                   {"azp", config.clientId},
                                   {"scope", scope},
                                   {"jti", randomHex(16)}};
    const std::string signingInput = base64UrlEncode(header.dump()) + "." + base64UrlEncode(claims.dump());
    return signingInput + "." + base64UrlEncode(hmacSha256(keys.signingKey, signingInput));
}

// The order is shape, decoding, algorithm, signature and then claims: no claim is judged before
// the signature has matched. On success the response is left untouched for the caller.
std::optional<std::string> Identity::authenticate(const httplib::Request& req, httplib::Response& res) const {
    const auto unauthorized = [&](const std::string& error, const std::string& description) {
        sendError(res, 401, error, description);
        // Only a token that was sent but did not pass gets the error attribute; for a missing or
        // unusable header the challenge names just the realm.
        res.set_header("WWW-Authenticate", error == "invalid_token"
                                               ? "Bearer realm=\"varnu-local-service\", error=\"invalid_token\""
                                               : "Bearer realm=\"varnu-local-service\"");
        return std::nullopt;
    };
    const std::size_t count = req.get_header_value_count("Authorization");
    if (count == 0)
        return unauthorized("unauthorized", "An access token is required.");
    if (count > 1)
        return unauthorized("invalid_request", "More than one Authorization header.");
    const std::string header = req.get_header_value("Authorization");
    // Seven is the length of "bearer " with its space. The scheme is compared without regard to
    // case, while the token itself keeps its case.
    if (header.size() < 7 || toLower(header.substr(0, 7)) != "bearer ")
        return unauthorized("invalid_request", "The Authorization header must carry a Bearer token.");
    std::string token = header.substr(7);
    while (!token.empty() && token.front() == ' ')
        token.erase(token.begin());
    if (token.empty() || token.size() > maxTokenBytes)
        return unauthorized("invalid_token", "The access token is malformed.");

    const std::size_t first = token.find('.');
    // Exactly two dots are required: without a first one, second becomes npos as well, and a third
    // is refused. "a.b.c" gives first = 1 and second = 3.
    const std::size_t second = first == std::string::npos ? first : token.find('.', first + 1);
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos)
        return unauthorized("invalid_token", "The access token is malformed.");
    const auto headerJson = base64UrlDecode(std::string_view(token).substr(0, first));
    const auto claimsJson = base64UrlDecode(std::string_view(token).substr(first + 1, second - first - 1));
    const auto signature = base64UrlDecode(std::string_view(token).substr(second + 1));
    if (!headerJson || !claimsJson || !signature || !jsonNestingWithin(*headerJson, 4) ||
        !jsonNestingWithin(*claimsJson, 4))
        return unauthorized("invalid_token", "The access token is malformed.");
    // Bad JSON gives a discarded value, which is not an object, and a missing "alg" reads as null,
    // which differs from "HS256".
    const nlohmann::json head = nlohmann::json::parse(*headerJson, nullptr, false);
    // Only the one algorithm this service signs with; "none" and every other is refused.
    if (!head.is_object() || head.value("alg", nlohmann::json()) != "HS256")
        return unauthorized("invalid_token", "The access token is not signed by this service.");
    // The signed text is everything before the second dot: "a.b" in "a.b.c".
    if (!constantTimeEqual(*signature, hmacSha256(keys.signingKey, token.substr(0, second))))
        return unauthorized("invalid_token", "The access token is not signed by this service.");
    const nlohmann::json claims = nlohmann::json::parse(*claimsJson, nullptr, false);
    if (!claims.is_object())
        return unauthorized("invalid_token", "The access token is malformed.");
    // A token without a numeric "exp" is refused like an expired one, and the moment itself counts
    // as expired: an "exp" of 1000 fails from second 1000 on. Reading it as a double admits the
    // fractions that JWT times may have.
    const auto exp = claims.find("exp");
    if (exp == claims.end() || !exp->is_number() || exp->get<double>() <= static_cast<double>(nowSeconds()))
        return unauthorized("invalid_token", "The access token has expired.");
    const auto aud = claims.find("aud");
    // JWT allows one audience as a string or several as an array; issueToken writes the string.
    const bool audienceOk = aud != claims.end() &&
                            ((aud->is_string() && *aud == config.audience) ||
                             (aud->is_array() && std::find(aud->begin(), aud->end(), config.audience) != aud->end()));
    if (!audienceOk || claims.value("iss", nlohmann::json()) != config.issuer)
        return unauthorized("invalid_token", "The access token is not meant for this service.");
    const auto sub = claims.find("sub");
    if (sub == claims.end() || !sub->is_string() || sub->get<std::string>().empty())
        return unauthorized("invalid_token", "The access token names no user.");
    return sub->get<std::string>();
}

} // namespace localservice
