// The identity service: the authorisation-code login with PKCE as the application runs it, the
// OAuth errors of everything else, and the checks of access tokens at the other services.

#include "ServiceTestSupport.h"

#include <service/ServiceConfig.h>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <thread>

namespace {

using namespace lstest;
using nlohmann::json;

// Runs just the first half of a login and takes the code out of the redirect's query. It returns
// an empty string when there is no answer or no redirect. The caller must keep the same pkce for
// the token request, since the code is bound to its challenge.
std::string codeFor(const ServiceProcess& service, const Pkce& pkce) {
    const auto answer = service.client()->Get(authorizeTarget(pkce).c_str());
    if (!answer || answer->status != 302)
        return {};
    return queryValue(answer->get_header_value("Location"), "code");
}

// Follows a login from the authorize redirect through the token exchange to a request at another
// service, then repeats the exchange with a form body.
TEST(Identity, LoginGivesASignedTokenOfTheLocalUser) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort());
    const Pkce pkce = makePkce();
    auto client = service.client();

    // The state holds a space, an ampersand and a slash, so it must come back encoded as
    // s%20t%26a%2Fte. Left as it is, the ampersand would end the parameter after "s t".
    const std::string location = rawLocation(service, authorizeTarget(pkce, {{"state", "s t&a/te"}}));
    EXPECT_EQ(location.rfind(std::string(service::redirectUri) + "?code=", 0), 0u) << location;
    EXPECT_EQ(queryValue(location, "state"), "s t&a/te") << location;
    EXPECT_NE(location.find("state=s%20t%26a%2Fte"), std::string::npos) << location;
    const std::string code = queryValue(location, "code");
    EXPECT_GE(code.size(), 43u);

    const auto token = client->Post("/oauth/token/", tokenRequest(pkce, code).dump(), "application/json");
    // Without an answer the result holds no response to dereference, so the test has to stop here.
    ASSERT_TRUE(token);
    ASSERT_EQ(token->status, 200) << token->body;
    // The answer carries a credential, which no cache may keep.
    EXPECT_EQ(token->get_header_value("Cache-Control"), "no-store");
    const json answer = json::parse(token->body);
    EXPECT_EQ(answer.at("token_type"), "Bearer");
    const std::string accessToken = answer.at("access_token");

    const json claims = claimsOf(accessToken);
    // The comparison is with the whole content of the file, so even a trailing newline in it would
    // make the two differ.
    EXPECT_EQ(claims.at("sub"), readFile(service.dataDir() / "identity" / "user-id"));
    EXPECT_EQ(claims.at("aud"), service::apiAudience);
    EXPECT_EQ(claims.at("iss"), std::string(service::identityServiceUrl) + "/");
    // The clock is read after the token was issued, so the expected hour of lifetime is compared
    // with two minutes of tolerance.
    const long long now = std::time(nullptr);
    EXPECT_NEAR(static_cast<double>(claims.at("exp").get<long long>()), static_cast<double>(now + 3600), 120.0);

    // The token opens the other services: an unknown job is "not found", not "unauthorised".
    const auto poll = client->Get("/api/jobs/0123456789abcdef0123456789abcdef", bearer(accessToken));
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->status, 404);

    // A form-encoded token request, as OAuth clients also send it, works the same way.
    const Pkce second = makePkce();
    // The first code has been spent, so this request brings its own pair and code. The redirect
    // address is percent-encoded by hand here, because a form body, unlike the JSON one, would
    // need its colon and slashes escaped.
    const std::string form = "grant_type=authorization_code&client_id=" + std::string(service::clientId) +
                             "&code_verifier=" + second.verifier + "&code=" + codeFor(service, second) +
                             "&redirect_uri=varnustems%3A%2F%2Fauth%2Fcallback";
    const auto formToken = client->Post("/oauth/token/", form, "application/x-www-form-urlencoded");
    ASSERT_TRUE(formToken);
    EXPECT_EQ(formToken->status, 200) << formToken->body;
}

// Each case starts from a request that would succeed and spoils one thing, so the status and error
// code can be put down to that change alone.
TEST(Identity, TokenRequestsThatMustFailAnswerOAuthErrors) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort());
    struct Case {
        const char* name;
        std::function<std::string(json&)> change; // changes the request; returns a raw body to send instead, if any
        int status;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"wrong verifier",
         [](json& r) {
             // This verifier is well formed but belongs to another challenge, hence invalid_grant.
             // The "abc" further down fails on its form already and gives invalid_request.
             r["code_verifier"] = makePkce().verifier;
             return "";
         },
         400, "invalid_grant"},
        {"wrong client id",
         [](json& r) {
             r["client_id"] = "someone-else";
             return "";
         },
         401, "invalid_client"},
        {"wrong redirect uri",
         [](json& r) {
             r["redirect_uri"] = "https://example.com/cb";
             return "";
         },
         400, "invalid_grant"},
        {"no verifier",
         [](json& r) {
             r.erase("code_verifier");
             return "";
         },
         400, "invalid_request"},
        {"short verifier",
         [](json& r) {
             r["code_verifier"] = "abc";
             return "";
         },
         400, "invalid_request"},
        {"unknown code",
         [](json& r) {
             r["code"] = "not-a-code";
             return "";
         },
         400, "invalid_grant"},
        {"no code",
         [](json& r) {
             r.erase("code");
             return "";
         },
         400, "invalid_request"},
        {"other grant",
         [](json& r) {
             r["grant_type"] = "password";
             return "";
         },
         400, "unsupported_grant_type"},
        {"other audience",
         [](json& r) {
             r["audience"] = "https://*.example.com/";
             return "";
         },
         400, "invalid_grant"},
        {"number member",
         [](json& r) {
             // The member is present but is not a string, which counts as a malformed request and
             // not as an unknown code.
             r["code"] = 5;
             return "";
         },
         400, "invalid_request"},
        {"not json", [](json&) { return std::string("{\"grant_type\":"); }, 400, "invalid_request"},
        {"json array", [](json&) { return std::string("[1,2,3]"); }, 400, "invalid_request"},
        {"deep json", [](json&) { return std::string(5000, '['); }, 400, "invalid_request"},
    };
    // The last three cases leave the request alone and send raw text: a cut-off object, an array
    // where an object is needed, and 5000 opening brackets, which must end in an ordinary error
    // answer however deep the nesting.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Pkce pkce = makePkce();
        // A fresh code for each case is needed because a failed exchange spends the code. With a
        // shared one, later cases could answer invalid_grant for that reason instead of their own.
        json request = tokenRequest(pkce, codeFor(service, pkce));
        std::string body = c.change(request);
        // An empty result means that the lambda changed the request in place, so the changed JSON
        // is what gets sent.
        if (body.empty())
            body = request.dump();
        const auto answer = service.client()->Post("/oauth/token/", body, "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
        const json error = json::parse(answer->body, nullptr, false);
        EXPECT_EQ(error.value("error", ""), c.error) << answer->body;
        EXPECT_FALSE(error.value("error_description", "").empty());
        EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
    }

    // A code is good once: neither a second exchange nor a retry after a failed attempt gets a token.
    const Pkce pkce = makePkce();
    const std::string code = codeFor(service, pkce);
    auto client = service.client();
    const auto first = client->Post("/oauth/token/", tokenRequest(pkce, code).dump(), "application/json");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // The very same request is sent again, so the only difference is that the code has been used.
    const auto again = client->Post("/oauth/token/", tokenRequest(pkce, code).dump(), "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 400);
    EXPECT_EQ(json::parse(again->body).at("error"), "invalid_grant");

    const Pkce guessed = makePkce();
    const std::string code2 = codeFor(service, guessed);
    json wrong = tokenRequest(guessed, code2);
    // The wrong verifier spends the code although no token was given out. The retry below has the
    // right verifier and must still fail, which leaves one guess for each code.
    wrong["code_verifier"] = makePkce().verifier;
    EXPECT_EQ(client->Post("/oauth/token/", wrong.dump(), "application/json")->status, 400);
    const auto retry = client->Post("/oauth/token/", tokenRequest(guessed, code2).dump(), "application/json");
    EXPECT_EQ(retry->status, 400);
    EXPECT_EQ(json::parse(retry->body).at("error"), "invalid_grant");
}

TEST(Identity, ExpiredCodeIsRefused) {
    TempDir temp;
    // With a lifetime of one second, the pause of 1.5 seconds below is enough to outlive the code
    // without slowing the test much.
    ServiceProcess service(temp.path() / "data", freePort(), {"--code-lifetime", "1"});
    const Pkce pkce = makePkce();
    const std::string code = codeFor(service, pkce);
    // An empty code would be refused as well, but not for its age.
    ASSERT_FALSE(code.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto answer = service.client()->Post("/oauth/token/", tokenRequest(pkce, code).dump(), "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    const json error = json::parse(answer->body);
    EXPECT_EQ(error.at("error"), "invalid_grant");
    // An unknown or spent code gives invalid_grant too; the description is what tells expiry
    // apart.
    EXPECT_NE(error.at("error_description").get<std::string>().find("expired"), std::string::npos);
}

// The order of the checks matters: an error may be sent to the redirect address only once the
// client and that address are known to be the registered ones. The address ending in "/../evil"
// begins with the registered one, so comparing prefixes would not do; it has to match as a whole.
TEST(Identity, AuthorizeRefusesOtherClientsAndRedirectsOtherErrors) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort());
    const Pkce pkce = makePkce();
    // Without the registered client and redirect address nothing is sent anywhere.
    for (const auto& overrides : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"client_id", "someone-else"}},
             {{"redirect_uri", "https://attacker.example/cb"}},
             {{"redirect_uri", "varnustems://auth/callback/../evil"}},
         }) {
        const auto answer = service.client()->Get(authorizeTarget(pkce, overrides).c_str());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400) << overrides.front().second;
        // The status alone is not enough, as a Location header would still name the unregistered
        // address.
        EXPECT_FALSE(answer->has_header("Location"));
        EXPECT_TRUE(json::parse(answer->body).contains("error"));
    }
    // Everything else goes back to the application as an OAuth error with the request's state.
    struct Case {
        std::vector<std::pair<std::string, std::string>> overrides;
        const char* error;
    };
    // These requests keep the registered client and address, so their errors can travel in the
    // redirect. A challenge method of "plain" is refused along with an empty one, so a client
    // cannot fall back to a weaker exchange.
    const std::vector<Case> cases = {
        {{{"response_type", "token"}}, "unsupported_response_type"},
        {{{"code_challenge_method", "plain"}}, "invalid_request"},
        {{{"code_challenge_method", ""}}, "invalid_request"},
        {{{"code_challenge", ""}}, "invalid_request"},
        {{{"code_challenge", "short"}}, "invalid_request"},
        {{{"scope", "tlv:user admin"}}, "invalid_scope"},
        {{{"audience", "https://*.example.com/"}}, "invalid_request"},
    };
    for (const auto& c : cases) {
        auto overrides = c.overrides;
        // The state is added to a copy, as the cases are const. It has a space in it, so its
        // return also covers the encoding.
        overrides.emplace_back("state", "keep me");
        const std::string location = rawLocation(service, authorizeTarget(pkce, overrides));
        EXPECT_EQ(location.rfind(std::string(service::redirectUri) + "?", 0), 0u) << location;
        EXPECT_EQ(queryValue(location, "error"), c.error) << location;
        EXPECT_FALSE(queryValue(location, "error_description").empty());
        EXPECT_EQ(queryValue(location, "state"), "keep me");
        // An error redirect must not carry a usable code beside the error.
        EXPECT_TRUE(queryValue(location, "code").empty());
    }
}

// Most of the bad tokens are built with the service's real key and the claims of a real login.
// Their signatures are right, so a refusal has to come from the one claim that was changed.
TEST(Identity, ServicesRefuseTokensTheyCannotTrust) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort());
    const std::string token = login(service);
    const std::string key = readFile(service.dataDir() / "identity" / "signing-key");
    // The file holds the raw key bytes. A different size would mean that the tokens below are
    // signed with something else, and they would be refused for the wrong reason.
    ASSERT_EQ(key.size(), 32u);
    const json claims = claimsOf(token);
    const json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    // Works on a copy of the real claims: null removes the claim, and any other value replaces it.
    const auto changed = [&](const char* name, const json& value) {
        json c = claims;
        if (value.is_null())
            c.erase(name);
        else
            c[name] = value;
        return c;
    };
    // Cuts the signature off after the last dot, so "a.b.c" becomes "a.b.". The dot stays, which
    // keeps the three-part form and leaves an empty signature for the header that says "none".
    const auto unsigned_ = [&](const json& head) {
        const std::string signed_ = signToken(head, claims, key);
        return signed_.substr(0, signed_.rfind('.') + 1);
    };
    const long long now = std::time(nullptr);
    std::string tampered = token;
    // The payload begins one past the first dot, so this is its fifth character. Swapping A for B,
    // and anything else for A, is sure to change it, while the signature still covers the old
    // text.
    tampered[tampered.find('.') + 5] = tampered[tampered.find('.') + 5] == 'A' ? 'B' : 'A';

    const std::vector<std::pair<const char*, std::string>> authorizations = {
        {"none", ""},
        {"not bearer", "Basic dXNlcjpwYXNz"},
        {"empty bearer", "Bearer "},
        {"garbage", "Bearer abc"},
        {"three empty parts", "Bearer .."},
        {"tampered", "Bearer " + tampered},
        {"alg none", "Bearer " + unsigned_({{"alg", "none"}, {"typ", "JWT"}})},
        {"other key", "Bearer " + signToken(header, claims, std::string(32, 'k'))},
        {"expired", "Bearer " + signToken(header, changed("exp", now - 5), key)},
        {"no expiry", "Bearer " + signToken(header, changed("exp", nullptr), key)},
        {"other audience", "Bearer " + signToken(header, changed("aud", "https://*.example.com/"), key)},
        {"other issuer", "Bearer " + signToken(header, changed("iss", "https://example.com/"), key)},
        {"no user", "Bearer " + signToken(header, changed("sub", nullptr), key)},
        {"oversized", "Bearer " + std::string(6000, 'a')},
    };
    // The folder is the one of the real user, so a refusal there cannot be blamed on a foreign
    // path.
    const std::string folder = "/storage/v1/" + userFolder(token) + "/song.wav";
    const std::string vocalsV3 = std::string("/").append(service::vocalsServicePathV3);
    for (const auto& [name, authorization] : authorizations) {
        SCOPED_TRACE(name);
        httplib::Headers headers;
        // The case with the empty string sends no Authorization header, rather than an empty one.
        if (!authorization.empty())
            headers.emplace("Authorization", authorization);
        auto client = service.client();
        // The same credentials go to the job, storage and separation addresses, since each of them
        // has to check the token. A valid token gets 404 for this unknown job, so 401 shows that
        // the token is judged before the job is looked up.
        const auto poll = client->Get("/api/jobs/0123456789abcdef0123456789abcdef", headers);
        ASSERT_TRUE(poll);
        EXPECT_EQ(poll->status, 401);
        EXPECT_TRUE(poll->has_header("WWW-Authenticate"));
        EXPECT_TRUE(json::parse(poll->body).contains("error"));
        const auto location = client->Put(folder.c_str(), headers, "", "");
        ASSERT_TRUE(location);
        EXPECT_EQ(location->status, 401);
        const auto job = client->Post(vocalsV3.c_str(), headers, "source=x", "application/x-www-form-urlencoded");
        ASSERT_TRUE(job);
        EXPECT_EQ(job->status, 401);
    }
}

// Loopback is open to every user of the computer; only the service's own user is approved, also
// when the client comes over an IPv6 socket (listed elsewhere by the kernel than IPv4 ones).
TEST(Identity, OnlyTheServicesOwnUserIsApprovedOverEitherSocketFamily) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "becoming another user needs root";
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort());
    struct Case {
        const char* name;
        Peer peer;
        bool approved;
    };
    // Since the test runs as root, so does the service, and user 0 is its own user here. The
    // second member of a peer selects the IPv6 socket.
    const Case cases[] = {
        {"own user over IPv4", {0, false}, true},
        {"own user over IPv6 to ::ffff:127.0.0.1", {0, true}, true},
        {"nobody over IPv4", {65534, false}, false},
        {"nobody over IPv6 to ::ffff:127.0.0.1", {65534, true}, false},
    };
    for (const Case& c : cases) {
        // A new pair for each request keeps the cases independent. "Connection: close" makes the
        // service end the exchange after its answer.
        const std::string request = "GET " + authorizeTarget(makePkce(), {{"state", "x"}}) +
                                    " HTTP/1.1\r\nHost: localhost:" + std::to_string(service.port()) +
                                    "\r\nConnection: close\r\n\r\n";
        const std::string answer = exchangeAs(service, c.peer, request);
        // Approval and denial are both redirects, so the status cannot tell them apart; the query
        // has to.
        ASSERT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << c.name << ": " << answer.substr(0, 200);
        const bool denied = answer.find("error=access_denied") != std::string::npos;
        const bool coded = answer.find("?code=") != std::string::npos;
        // Both are checked, so an answer with a code and an error, or with neither, fails as well.
        EXPECT_EQ(coded, c.approved) << c.name;
        EXPECT_EQ(denied, !c.approved) << c.name;
    }
    // The service's own user still logs in through the application's client.
    EXPECT_FALSE(login(service).empty());
}

// A login abandoned after "authorize" leaves a code behind; a crowd of them must not lock the
// user out until they expire.
TEST(Identity, AbandonedLoginsGiveWayToANewOne) {
    TempDir temp;
    // Ten minutes is far longer than the test runs, so no code expires on its own and the first
    // one can only have been pushed out by newer ones.
    ServiceProcess service(temp.path() / "data", freePort(), {"--code-lifetime", "600"});
    auto client = service.client();
    const Pkce first = makePkce();
    const std::string firstCode = codeFor(service, first);
    ASSERT_FALSE(firstCode.empty());
    // Each of the 300 requests has to get a code: the service may drop old ones but must not turn
    // a new login away. How many it keeps is left open; the first just has to be gone by the end.
    for (int i = 0; i < 300; ++i) {
        const auto answer = client->Get(authorizeTarget(makePkce()).c_str());
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 302);
        ASSERT_NE(answer->get_header_value("Location").find("code="), std::string::npos)
            << i << ": " << answer->get_header_value("Location");
    }
    const Pkce last = makePkce();
    const std::string lastCode = codeFor(service, last);
    ASSERT_FALSE(lastCode.empty());
    // The newest code has to work despite the crowd before it. Getting a code that is already
    // dropped would not help the user.
    EXPECT_EQ(client->Post("/oauth/token/", tokenRequest(last, lastCode).dump(), "application/json")->status, 200);
    // The oldest one gave way.
    EXPECT_EQ(client->Post("/oauth/token/", tokenRequest(first, firstCode).dump(), "application/json")->status, 400);
}

} // namespace
