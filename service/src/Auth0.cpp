/*
 * Logs the user in through the browser with the authorization code flow and PKCE, and manages the
 * access token that results. login() drops the old token, makes a fresh verifier, challenge and
 * state, and opens the authorize address. The answer returns as a "varnustems:" address to
 * handleCallback(), which trades the code for a token and stores it. Verifier and state live in
 * the object between these two steps, so the same instance must do both. getAccessToken() then
 * hands out the stored token or starts a new login, and useAccessToken() puts a token into the
 * process-wide authorization header.
 */
#include "service/Auth0.h"

#include "service/Http.h"
#include "service/ServiceConfig.h"
#include "service/TokenStore.h"

#include <platform/Launcher.h>
#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>

#include <juce_cryptography/juce_cryptography.h>

#include <openssl/rand.h>

#include <sys/random.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The value 0 to 15 of a hex digit in either case, or -1 for any other character, so callers use
// it both as test and as conversion.
int hexValue(juce::juce_wchar c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Form decoding of one query value: "+" is a space, "%XX" a byte of the UTF-8 text.
juce::String formDecode(const juce::String& text) {
    // Bytes are collected first and read as UTF-8 only at the end, because one character may span
    // several escapes: "%C3%A9" is two bytes but one letter. A "%" without two hex digits after
    // it, as in "100%" or "%4", stays as it is.
    std::string bytes;
    const std::string in = text.toStdString();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '+') {
            bytes += ' ';
        } else if (in[i] == '%' && i + 2 < in.size() + 0 && hexValue(static_cast<unsigned char>(in[i + 1])) >= 0 &&
                   hexValue(static_cast<unsigned char>(in[i + 2])) >= 0) {
            bytes += static_cast<char>(hexValue(static_cast<unsigned char>(in[i + 1])) * 16 +
                                       hexValue(static_cast<unsigned char>(in[i + 2])));
            i += 2;
        } else {
            bytes += in[i];
        }
    }
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

// The first of the platform's device identifiers; /etc/machine-id where the framework has none.
juce::String deviceIdentifier() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const juce::StringArray ids = juce::SystemStats::getDeviceIdentifiers();
#pragma GCC diagnostic pop
    if (!ids.isEmpty() && ids[0].isNotEmpty())
        return ids[0];
    return juce::File("/etc/machine-id").loadFileAsString().trim();
}

juce::String base64Standard(const void* data, size_t size) {
    return juce::Base64::toBase64(data, size);
}

} // namespace

Auth0::Auth0()
    : domain(service::identityServiceUrl), scope(service::oauthScope), audience(service::apiAudience),
      clientId(service::clientId), redirectUri(service::redirectUri) {}

// Clears the weak references first, so that a login or logout still queued on the message thread
// finds null and does nothing.
Auth0::~Auth0() {
    masterReference.clear();
}

void Auth0::setCommandInvokers(std::function<void()> invokeLogin, std::function<void()> invokeLogout) {
    loginInvoker = std::move(invokeLogin);
    logoutInvoker = std::move(invokeLogout);
}

// With an invoker set, it runs at once on the caller's thread. Otherwise login() is posted to the
// message thread, so this returns before the login has begun.
void Auth0::invokeLoginAsync() {
    if (loginInvoker) {
        loginInvoker();
        return;
    }
    juce::WeakReference<Auth0> self(this);
    juce::MessageManager::callAsync([self] {
        if (auto* auth = self.get())
            auth->login();
    });
}

void Auth0::invokeLogoutAsync() {
    if (logoutInvoker) {
        logoutInvoker();
        return;
    }
    juce::WeakReference<Auth0> self(this);
    juce::MessageManager::callAsync([self] {
        if (auto* auth = self.get())
            auth->logout();
    });
}

void Auth0::setBrowserOpener(std::function<bool(const juce::String&)> opener) {
    browserOpener = std::move(opener);
}

// Token, header and storage folder go together: the separation job derives the folder from the
// token only while the folder is empty, so a leftover one would send the next user's uploads to
// the previous user's folder. A second call replaces verifier and state, after which the answer to
// the first is ignored. Returns the address it opened.
juce::String Auth0::login() {
    storeToken({});
    service::authorizationHeader().clear();
    service::storageUserId().clear();
    codeVerifier = makeRandomToken();
    codeChallenge = makeCodeChallenge(codeVerifier);
    state = makeRandomToken();
    const juce::String url = buildAuthorizeUrl();
    if (browserOpener)
        browserOpener(url);
    else
        platform::openAddress(url.toStdString());
    return url;
}

void Auth0::logout() {
    storeToken({});
    service::authorizationHeader().clear();
    service::storageUserId().clear();
}

juce::String Auth0::buildAuthorizeUrl() const {
    const std::pair<const char*, juce::String> parameters[] = {
        {"audience", audience},
        {"scope", scope},
        {"response_type", "code"},
        {"client_id", clientId},
        {"code_challenge", codeChallenge},
        {"code_challenge_method", "S256"},
        {"redirect_uri", redirectUri},
        {"state", state},
    };
    // Each value reaches the identity service encoded exactly once; the scope's own "%20" is a
    // space there.
    juce::String url = domain + "/authorize";
    char separator = '?';
    for (const auto& [name, value] : parameters) {
        url << separator << name << '=' << service::http::percentEncode(unescapeUrl(value), service::http::queryPlain);
        separator = '&';
    }
    return url;
}

// Takes the address the browser was sent back to. Another scheme, or a state that doesn't match,
// returns silently; a failed login throws Error, but only after listeners have been notified. The
// token request blocks the calling thread until it is answered or fails.
void Auth0::handleCallback(const juce::String& url) {
    const juce::String text = url.trim();
    if (!text.upToFirstOccurrenceOf(":", false, false).equalsIgnoreCase("varnustems"))
        return;

    std::map<juce::String, juce::String> query;
    const juce::String queryText =
        text.fromFirstOccurrenceOf("?", false, false).upToFirstOccurrenceOf("#", false, false);
    juce::StringArray pairs;
    pairs.addTokens(queryText, "&", "");
    for (const auto& pair : pairs) {
        if (pair.isEmpty())
            continue;
        const juce::String name = formDecode(pair.upToFirstOccurrenceOf("=", false, false));
        // The first value of a repeated name wins: "state=a&state=b" reads as "a".
        if (query.find(name) == query.end())
            query[name] = formDecode(pair.fromFirstOccurrenceOf("=", false, false));
    }

    // Only the answer to the login in progress is taken, and only once.
    const auto stateIt = query.find("state");
    // An empty state means no login is waiting. Without that test, an answer carrying "state="
    // would match it.
    if (state.isEmpty() || stateIt == query.end() || stateIt->second != state)
        return;
    // Cleared before the exchange, so a repeated callback is dropped even if the exchange fails;
    // another attempt needs a new login().
    state.clear();

    juce::String error, description;
    if (const auto it = query.find("error"); it != query.end()) {
        error = it->second;
        if (const auto d = query.find("error_description"); d != query.end())
            description = d->second;
    } else {
        // The juce::var built around this pointer for the JSON text takes ownership of the object,
        // which is reference counted.
        auto* body = new juce::DynamicObject();
        body->setProperty("grant_type", "authorization_code");
        body->setProperty("client_id", clientId);
        body->setProperty("code_verifier", codeVerifier);
        const auto code = query.find("code");
        body->setProperty("code", code != query.end() ? code->second : juce::String());
        body->setProperty("redirect_uri", redirectUri);
        body->setProperty("audience", audience);

        service::http::Request request;
        request.method = "POST";
        request.url = domain + "/oauth/token/";
        request.headers.add("content-type: application/json");
        request.headers.add("User-Agent: " + deviceIdentifier() + "/" + service::applicationVersion);
        request.body = juce::JSON::toString(juce::var(body), true).toStdString();
        request.sendBody = true;
        // A redirect would carry the code and its verifier to wherever it points: a token
        // endpoint answers, it does not send elsewhere.
        request.maxRedirects = 0;
        service::http::Connection connection(std::move(request));
        // Stays 0 when no connection opens, and then shows up in the description as "Status code =
        // 0".
        int status = 0;
        std::string answer;
        if (connection.open()) {
            status = connection.getStatus();
            if (!connection.readAll(answer))
                answer.clear();
        }
        const juce::var json =
            juce::JSON::parse(juce::String::fromUTF8(answer.data(), static_cast<int>(answer.size())));
        const bool isObject = json.getDynamicObject() != nullptr;
        // Reads a member as text, giving the empty text when it is absent or the answer isn't a
        // JSON object, so the branches below need no checks of their own.
        auto member = [&](const char* name) {
            return isObject && json.hasProperty(name) ? json[name].toString() : juce::String();
        };
        if (status == 200) {
            storeToken(member("access_token"));
            juce::SharedResourcePointer<SettingsStore> store;
            store->getUserSettings()->setValue(settings::lastTokenType, member("token_type"));
            store->saveIfNeeded();
            error = member("error");
            description = member("error_description");
        } else {
            error = member("error");
            if (error.isEmpty())
                error = "Authentication Error";
            description = member("error_description");
            if (description.isEmpty())
                description = "Status code = " + juce::String(status);
        }
    }

    sendChangeMessage();
    if (error.isNotEmpty())
        throw Error(error, description);
}

void Auth0::storeToken(const juce::String& token) {
    service::tokenstore::store(token);
}

// "exp" counts seconds and nowMs milliseconds: an exp of 1000 makes the token usable up to 999999
// ms and no longer at 1000000. A token without "exp" counts as 0 and so as expired.
bool Auth0::isUsableAt(const juce::String& token, juce::int64 nowMs) {
    if (token.isEmpty())
        return false;
    const juce::var claims = decodeTokenClaims(token);
    if (claims.getDynamicObject() == nullptr)
        return false;
    const juce::int64 exp = claims.hasProperty("exp") ? static_cast<juce::int64>(claims["exp"]) : 0;
    return nowMs < exp * 1000;
}

// An expired token is reported as empty but stays in the store until a login or logout replaces or
// removes it.
juce::String Auth0::getStoredToken() const {
    const juce::String token = service::tokenstore::load();
    return isUsableAt(token, juce::Time::currentTimeMillis()) ? token : juce::String();
}

// Never waits for the login it starts: an empty result means the caller has to ask again once the
// change message has announced the outcome.
juce::String Auth0::getAccessToken() {
    const juce::String token = getStoredToken();
    if (token.isNotEmpty())
        return token;
    invokeLoginAsync();
    return {};
}

void Auth0::useAccessToken(const juce::String& token) {
    service::authorizationHeader().set("authorization: Bearer " + token);
}

juce::String Auth0::toBase64Url(const juce::String& text) {
    return text.replace("+", "-").replace("/", "_").removeCharacters("=").trim();
}

// The hash is taken over the verifier's text, not the random bytes behind it, since the text is
// what the token request later sends for comparison.
juce::String Auth0::makeCodeChallenge(const juce::String& verifier) {
    const juce::SHA256 hash(verifier.toUTF8());
    const juce::MemoryBlock digest = hash.getRawData();
    return toBase64Url(base64Standard(digest.getData(), digest.getSize()));
}

// Reads the middle one of the token's dot-separated parts. Whatever fails on the way gives a void
// var, so callers test getDynamicObject() before using a claim.
juce::var Auth0::decodeTokenClaims(const juce::String& token) {
    if (!token.containsChar('.'))
        return {};
    juce::String payload = token.fromFirstOccurrenceOf(".", false, false).upToFirstOccurrenceOf(".", false, false);
    // base64url leaves out the padding; a payload of 10 characters gets two "=" to reach 12.
    while (payload.length() % 4 != 0)
        payload << "=";
    // base64url to the standard alphabet, which the decoder reads.
    payload = payload.replace("-", "+").replace("_", "/");
    juce::MemoryOutputStream decoded;
    if (!juce::Base64::convertFromBase64(decoded, payload))
        return {};
    juce::String text = decoded.toUTF8();
    // Anything decoded after the last closing brace is cut off, so that stray trailing bytes don't
    // make the JSON parser fail.
    const int lastBrace = text.lastIndexOfChar('}');
    if (lastBrace < 0)
        return {};
    text = text.substring(0, lastBrace + 1);
    juce::var claims;
    if (juce::JSON::parse(text, claims).failed() || claims.getDynamicObject() == nullptr)
        return {};
    return claims;
}

// Splits at each "%" and looks at the start of every later piece: "a%20b" gives "a" and "20b",
// joined as "a b". Unlike formDecode, it leaves "+" alone and turns each escape into a character
// by itself.
juce::String Auth0::unescapeUrl(const juce::String& text) {
    juce::StringArray pieces; // every piece, also the empty ones between two "%"
    int start = 0;
    for (;;) {
        const int next = text.indexOfChar(start, '%');
        if (next < 0) {
            pieces.add(text.substring(start));
            break;
        }
        pieces.add(text.substring(start, next));
        start = next + 1;
    }
    juce::String out = pieces[0];
    for (int i = 1; i < pieces.size(); ++i) {
        const juce::String& piece = pieces[i];
        // Too short a piece yields -1, so a "%" at the end or before a single digit falls into the
        // branch that keeps it.
        const int high = piece.length() > 0 ? hexValue(piece[0]) : -1;
        const int low = piece.length() > 1 ? hexValue(piece[1]) : -1;
        if (high < 0 || low < 0) {
            // Not a "%XX": kept as it was.
            out << "%" << piece;
            continue;
        }
        out << juce::String::charToString(static_cast<juce::juce_wchar>(high * 16 + low)) << piece.substring(2);
    }
    return out;
}

// 32 random bytes as 43 base64url characters (44 less one "="), used for both verifier and state.
juce::String Auth0::makeRandomToken() {
    unsigned char bytes[32];
    size_t filled = 0;
    while (filled < sizeof(bytes)) {
        // getrandom may deliver fewer bytes than asked, hence the loop. If it fails, OpenSSL
        // refills the whole buffer, and if that fails too, Error is thrown rather than a partly
        // filled token returned.
        const ssize_t n = ::getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (n <= 0)
            break;
        filled += static_cast<size_t>(n);
    }
    if (filled < sizeof(bytes) && RAND_bytes(bytes, sizeof(bytes)) != 1)
        throw Error("Authentication Error", "No random numbers available");
    return toBase64Url(base64Standard(bytes, sizeof(bytes)));
}

