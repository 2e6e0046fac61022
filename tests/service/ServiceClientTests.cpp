/*
 * Checks the client's side of signing in and the helpers around it. A login makes a verifier and a
 * state, clears what an earlier session left and opens the authorize address. The callback has to
 * bring the same state back; its code then goes to the identity service together with the
 * verifier, and the token from the answer lands in the token store. Without a reachable secret
 * service that store is the settings file, which outlives a client object, so the fixture wipes
 * the token after each test.
 */
#include "TestEnvironment.h"
#include "TestHttpsServer.h"

#include <service/Auth0.h>
#include <service/Http.h>
#include <service/ProgressMessage.h>
#include <service/ServiceConfig.h>
#include <service/TokenStore.h>

#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <chrono>
#include <cstdlib>
#include <map>

namespace {

// The message ends at the first tilde and the number is read right after it, so a text with a
// tilde of its own does not come back whole: "a~b" with 5 is sent as "a~b~5", and decoding gives
// "a" and 0, because "b~5" does not begin with a number. Blanks and a plus sign before the digits
// are skipped, letters after them are ignored, and a number too large for an int stops at
// 2147483647.
TEST(ProgressMessageTest, EncodesAndDecodes) {
    EXPECT_EQ(ProgressMessage::encode("test 1", 0), "test 1~0");
    EXPECT_EQ(ProgressMessage::encode("a~b", -1), "a~b~-1");
    const struct {
        const char* text;
        const char* message;
        int progress;
    } cases[] = {
        {"a test message~33", "a test message", 33},
        {"message here", "message here", 0},
        {"", "", 0},
        {"a~b~5", "a", 0},
        {"Downloading vocals~-1", "Downloading vocals", -1},
        {"x~  42abc", "x", 42},
        {"x~+7", "x", 7},
        {"~12", "", 12},
        {"x~", "x", 0},
        {"x~~9", "x", 0},
        {"x~99999999999", "x", 2147483647},
    };
    for (const auto& c : cases) {
        const ProgressMessage decoded = ProgressMessage::decode(c.text);
        EXPECT_EQ(decoded.message, c.message) << c.text;
        EXPECT_EQ(decoded.progress, c.progress) << c.text;
    }
    const ProgressMessage round = ProgressMessage::decode(ProgressMessage::encode("a message to round trip!", 75));
    EXPECT_EQ(round.message, "a message to round trip!");
    EXPECT_EQ(round.progress, 75);
}

TEST(Auth0Helpers, UnescapeUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"scope=tlv%3Auser%20audiofile%3Aowner", "scope=tlv:user audiofile:owner"},
        {"no escapes+plus", "no escapes+plus"},
        {"%41%42c", "ABc"},
        {"%2541", "%41"}, // decoded once only
        {"", ""},
        {"100%", "100%"},                 // a lone "%" stays
        {"%zz1", "%zz1"},                 // so does one without two hex digits
        {"%e9t%C3", "\xc3\xa9t\xc3\x83"}, // codes 0..255 as characters
    };
    // The expected bytes are read as UTF-8, so the code e9, taken as character 233, has to equal
    // the two bytes c3 a9.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Auth0::unescapeUrl(in), juce::String::fromUTF8(out)) << in;
}

TEST(Auth0Helpers, CodeChallengeMatchesRfc7636) {
    // RFC 7636, appendix B.
    EXPECT_EQ(Auth0::makeCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Besides swapping the two digits that are special in addresses, the conversion drops the
    // padding and the blanks at both ends.
    EXPECT_EQ(Auth0::toBase64Url(" a+b/c== "), "a-b_c");
    const juce::String verifier = Auth0::makeRandomToken();
    // 32 bytes are 256 bits, which at 6 bits a digit need 43 digits without padding. RFC 7636 also
    // sets 43 as the shortest verifier.
    EXPECT_EQ(verifier.length(), 43);
    EXPECT_TRUE(verifier.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
    EXPECT_NE(verifier, Auth0::makeRandomToken());
    // The challenge is a SHA-256 digest, again 32 bytes, so it has the same length whatever the
    // verifier's length is.
    const juce::String challenge = Auth0::makeCodeChallenge(verifier);
    EXPECT_EQ(challenge.length(), 43);
    EXPECT_TRUE(challenge.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
}

TEST(Auth0Helpers, DecodeTokenClaims) {
    const juce::var claims = Auth0::decodeTokenClaims(testjwt::forUser("auth0|abc", 1700000000));
    ASSERT_NE(claims.getDynamicObject(), nullptr);
    EXPECT_EQ(claims["sub"].toString(), "auth0|abc");
    EXPECT_EQ(static_cast<juce::int64>(claims["exp"]), 1700000000);
    // Payload without a signature part, and one whose base64url needs "-" and "_" digits.
    EXPECT_NE(Auth0::decodeTokenClaims("x." + testjwt::make("{\"a\":1}")
                                                  .fromFirstOccurrenceOf(".", false, false)
                                                  .upToFirstOccurrenceOf(".", false, false))
                  .getDynamicObject(),
              nullptr);
    // The backslash keeps the two question marks and the ">" from being read as a trigraph for "}"
    // where trigraphs are enabled.
    EXPECT_EQ(Auth0::decodeTokenClaims(testjwt::make("{\"s\":\"?\?>~\"}"))["s"].toString(), "?\?>~"); // "-", "_" digits
    // Trailing bytes after the last "}" are cut off.
    EXPECT_NE(Auth0::decodeTokenClaims(testjwt::make("{\"a\":1}  junk")).getDynamicObject(), nullptr);
    // The inputs fail at different stages: no parts at all, no dot, a payload that is not base64,
    // one that is not JSON, and one that is JSON but an array. In each case the caller gets a
    // value without an object, not an exception.
    for (const char* bad : {"", "nodots", "a.!!!!.c", "a.bm90IGpzb24.c", "a.WzEsMl0.c"}) // "not json", "[1,2]"
        EXPECT_EQ(Auth0::decodeTokenClaims(bad).getDynamicObject(), nullptr) << bad;
}

TEST(Auth0Helpers, ExpiryIsExclusiveToTheMillisecond) {
    const juce::int64 now = juce::Time::currentTimeMillis();
    // The claim counts whole seconds but the moment asked about is in milliseconds. For an exp of
    // 1700000100 the token still passes at 1700000099999 and is refused from 1700000100000 on.
    const juce::int64 exp = now / 1000 + 100;
    const juce::String token = testjwt::forUser("u", exp);
    EXPECT_TRUE(Auth0::isUsableAt(token, exp * 1000 - 1000));
    EXPECT_TRUE(Auth0::isUsableAt(token, exp * 1000 - 1));
    EXPECT_FALSE(Auth0::isUsableAt(token, exp * 1000));
    EXPECT_FALSE(Auth0::isUsableAt(token, exp * 1000 + 1000));
    // A token that names no end counts as expired, not as valid for ever.
    EXPECT_FALSE(Auth0::isUsableAt(testjwt::make("{\"sub\":\"u\"}"), now)); // no "exp"
    EXPECT_FALSE(Auth0::isUsableAt("garbage", now));
}

// Gives each test a new client whose browser opener only records the address, so a login can be
// examined without leaving the process.
class Auth0Test : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the token goes to the settings file here
        // Has to follow the change of the environment, so that the token store starts over without
        // a bus address.
        service::tokenstore::resetForTesting();
        auth = std::make_unique<Auth0>();
        auth->setBrowserOpener([this](const juce::String& url) {
            opened.add(url);
            return true;
        });
    }
    void TearDown() override {
        // The client goes first; storing an empty token needs no instance and keeps this test's
        // token from reaching the next one.
        auth.reset();
        Auth0::storeToken({});
    }

    juce::PropertiesFile& settingsFile() { return *store->getUserSettings(); }

    // Keeps the shared settings object alive for the whole test, since JUCE deletes it with the
    // last pointer of this kind.
    juce::SharedResourcePointer<SettingsStore> store;
    std::unique_ptr<Auth0> auth;
    juce::StringArray opened;
};

// Splits the part after the question mark into names and decoded values, so "?a=x%3Ay" gives a the
// value "x:y". The map sorts its keys and keeps the last value of a repeated name; a caller that
// cares about the sequence passes a list, which receives the names as they occur.
std::map<juce::String, juce::String> queryOf(const juce::String& url, juce::StringArray* order = nullptr) {
    std::map<juce::String, juce::String> result;
    juce::StringArray pairs;
    pairs.addTokens(url.fromFirstOccurrenceOf("?", false, false), "&", "");
    for (const auto& pair : pairs) {
        const juce::String name = pair.upToFirstOccurrenceOf("=", false, false);
        const juce::String raw = pair.fromFirstOccurrenceOf("=", false, false);
        result[name] = juce::URL::removeEscapeChars(raw);
        if (order != nullptr)
            order->add(name);
    }
    return result;
}

TEST_F(Auth0Test, StoredTokenExpiresAtExp) {
    // Cut to whole seconds, so one second more lies between 1 and 1000 ms ahead and one second
    // less is surely past. The first token is therefore read back at once.
    const juce::int64 nowSeconds = juce::Time::currentTimeMillis() / 1000;
    Auth0::storeToken(testjwt::forUser("u", nowSeconds + 1));
    EXPECT_TRUE(auth->getStoredToken().isNotEmpty());
    Auth0::storeToken(testjwt::forUser("u", nowSeconds - 1));
    EXPECT_TRUE(auth->getStoredToken().isEmpty());
    // A token that cannot be judged is treated like an expired one: the reader gets an empty
    // string.
    Auth0::storeToken(testjwt::make("{\"sub\":\"u\"}"));
    EXPECT_TRUE(auth->getStoredToken().isEmpty());
    Auth0::storeToken("not a token");
    EXPECT_TRUE(auth->getStoredToken().isEmpty());
}

TEST_F(Auth0Test, TokenWithoutSecretServiceStaysInThePrivateSettingsFile) {
    const juce::String token = testjwt::forUser("u", juce::Time::currentTimeMillis() / 1000 + 60);
    Auth0::storeToken(token);
    EXPECT_FALSE(service::tokenstore::usedSecretService());
    EXPECT_EQ(settingsFile().getValue(settings::lastAccessToken), token);
    service::tokenstore::resetForTesting(); // a new run reads it back
    EXPECT_EQ(auth->getStoredToken(), token);
    auth->logout();
    // Logging out empties the stored entry itself, so a later run cannot pick the token up again.
    EXPECT_EQ(settingsFile().getValue(settings::lastAccessToken), "");
    EXPECT_TRUE(auth->getStoredToken().isEmpty());
}

TEST_F(Auth0Test, SecretServiceThatDoesNotAnswerFallsBackToTheFile) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/varnu-test-bus", 1);
    // The fixture has already set the store up without a bus, so it has to start over to notice
    // the new address.
    service::tokenstore::resetForTesting();
    const juce::String token = testjwt::forUser("u", juce::Time::currentTimeMillis() / 1000 + 60);
    const auto before = std::chrono::steady_clock::now();
    Auth0::storeToken(token);
    // Storing blocks its caller, so an unreachable bus may delay it only briefly before the file
    // is used.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_FALSE(service::tokenstore::usedSecretService());
    EXPECT_EQ(settingsFile().getValue(settings::lastAccessToken), token);
    // The unreachable address is still set here, so reading has to fall back to the file just as
    // writing did.
    service::tokenstore::resetForTesting();
    EXPECT_EQ(auth->getStoredToken(), token);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(Auth0Test, LoginBuildsTheAuthorizeAddress) {
    // Leftovers of an earlier session. A login must drop them before the new answer arrives, or
    // requests could still go out under the old user.
    service::authorizationHeader().set("authorization: Bearer old");
    service::storageUserId().set("old");
    Auth0::storeToken(testjwt::forUser("u", juce::Time::currentTimeMillis() / 1000 + 60));
    const juce::String url = auth->login();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], url);
    EXPECT_TRUE(auth->getStoredToken().isEmpty());
    EXPECT_TRUE(service::authorizationHeader().get().isEmpty());
    EXPECT_TRUE(service::storageUserId().get().isEmpty());

    EXPECT_TRUE(url.startsWith(juce::String(service::identityServiceUrl) + "/authorize?"));
    juce::StringArray order;
    auto query = queryOf(url, &order);
    // Compared as one text because the map has lost the sequence; a parameter added, dropped or
    // moved shows up here.
    EXPECT_EQ(order.joinIntoString(","),
              "audience,scope,response_type,client_id,code_challenge,code_challenge_method,redirect_uri,state");
    EXPECT_EQ(query["audience"], service::apiAudience);
    EXPECT_EQ(query["scope"], "tlv:user audiofile:owner");
    EXPECT_EQ(query["response_type"], "code");
    EXPECT_EQ(query["client_id"], service::clientId);
    // Only the hash travels through the browser. The verifier stays in the client until the
    // exchange, where it proves that both steps came from the same login.
    EXPECT_EQ(query["code_challenge"], Auth0::makeCodeChallenge(auth->codeVerifier));
    EXPECT_EQ(query["code_challenge_method"], "S256");
    EXPECT_EQ(query["redirect_uri"], "varnustems://auth/callback");
    EXPECT_EQ(query["state"].length(), 43);
    // Every value is encoded exactly once: no raw reserved characters, no double escapes.
    EXPECT_TRUE(url.contains("scope=tlv%3Auser%20audiofile%3Aowner"));
    EXPECT_TRUE(url.contains("redirect_uri=varnustems%3A%2F%2Fauth%2Fcallback"));
    // "%25" is an escaped percent sign. It would appear if a value were escaped twice, as "%3A"
    // would then become "%253A".
    EXPECT_FALSE(url.contains("%25"));
    EXPECT_EQ(auth->codeVerifier.length(), 43);

    // A second login replaces verifier and state.
    const juce::String firstVerifier = auth->codeVerifier, firstState = auth->state;
    auth->login();
    EXPECT_NE(auth->codeVerifier, firstVerifier);
    EXPECT_NE(auth->state, firstState);
}

TEST(HttpRules, WhichAddressesMayBeOpened) {
    // Plain http is accepted only for the loopback host: localhost, an address in 127.x.x.x or
    // ::1. The host is compared as a whole, so a longer name that begins with one of these is
    // refused, and the scheme may be in capitals. Other schemes and texts without a scheme are
    // refused.
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/a", true},
        {"http://example.com/a", false},
        {"http://localhost:1/a", true},
        {"http://127.0.0.1/a", true},
        {"http://127.1.2.3:9/", true},
        {"http://[::1]:8/", true},
        {"http://localhost.evil.com/", false},
        {"http://127.0.0.1.evil.com/", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com/", false},
        {"", false},
        {"/relative/path", false},
        {"HTTPS://EXAMPLE.COM/", true},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(service::http::isAllowedUrl(url), allowed) << url;
}

// The token exchange against an HTTPS identity service.
class TokenExchangeTest : public Auth0Test {
protected:
    void SetUp() override {
        // Runs first because it prepares the token store; the client it makes is then replaced by
        // one that talks to the test server.
        Auth0Test::SetUp();
        server = std::make_unique<TestHttpsServer>();
        auth = std::make_unique<Auth0>(); // the identity service is the test server
        // Has to be set before a login, since the authorize address and the exchange both depend
        // on it.
        auth->domain = juce::String(server->url());
        auth->setBrowserOpener([](const juce::String&) { return true; });
        auth->addChangeListener(&changes);
    }
    void TearDown() override {
        // The base class destroys the client, so the listener has to come off before that. The
        // server goes last, when no client is left to call it.
        auth->removeChangeListener(&changes);
        Auth0Test::TearDown();
        server.reset();
    }

    // Reads the state at the moment of the call, so it needs a login before it, and a new one
    // after each callback that was taken.
    juce::String callbackFor(const juce::String& query) {
        return juce::String("varnustems://auth/callback?") + query + "&state=" + auth->state;
    }

    // Counts change messages. JUCE delivers them later through the message loop and merges those
    // still waiting, so a test has to pump messages before it reads the count.
    struct Counter : juce::ChangeListener {
        int count = 0;
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    } changes;
    std::unique_ptr<TestHttpsServer> server;
};

TEST_F(TokenExchangeTest, CodeIsExchangedWithTheVerifier) {
    const juce::String token = testjwt::forUser("user-1", juce::Time::currentTimeMillis() / 1000 + 3600);
    server->setHandler([&](const httplib::Request&, httplib::Response& response) {
        response.set_content("{\"access_token\":\"" + token.toStdString() + "\",\"token_type\":\"Bearer\"}",
                             "application/json");
    });
    auth->login();
    // The code arrives escaped and has to be decoded once: "abc%2Bdef" goes into the request body
    // as "abc+def".
    auth->handleCallback(callbackFor("code=abc%2Bdef"));
    testenv::pumpMessages(50);
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(auth->getStoredToken(), token);
    EXPECT_EQ(settingsFile().getValue(settings::lastTokenType), "Bearer");

    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/oauth/token/");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_TRUE(juce::String(seen[0].header("user-agent")).endsWith("/2.2.1"));
    // One JSON object with its members in this order.
    const juce::var body = juce::JSON::parse(juce::String(seen[0].body));
    ASSERT_NE(body.getDynamicObject(), nullptr);
    juce::StringArray names;
    // JUCE keeps an object's properties in the order in which they were parsed, so the names show
    // the sequence in the body itself.
    for (const auto& property : body.getDynamicObject()->getProperties())
        names.add(property.name.toString());
    EXPECT_EQ(names.joinIntoString(","), "grant_type,client_id,code_verifier,code,redirect_uri,audience");
    EXPECT_EQ(body["grant_type"].toString(), "authorization_code");
    EXPECT_EQ(body["client_id"].toString(), service::clientId);
    // Has to be the verifier whose hash went out with the login, or an identity service would
    // refuse the code.
    EXPECT_EQ(body["code_verifier"].toString(), auth->codeVerifier);
    EXPECT_EQ(body["code"].toString(), "abc+def");
    EXPECT_EQ(body["redirect_uri"].toString(), "varnustems://auth/callback");
    EXPECT_EQ(body["audience"].toString(), service::apiAudience);

    // The same answer again is not taken: "state" is used up.
    auth->handleCallback(callbackFor("code=again"));
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(TokenExchangeTest, UnsolicitedCallbacksAreDropped) {
    auth->login();
    // The first has the right state but a foreign address, the second no state and the third a
    // wrong one. Each is dropped quietly, with no exception, change message or request, so a stray
    // link cannot disturb the program.
    for (const juce::String& url : {juce::String("https://evil.example/?code=x&state=") + auth->state,
                                    juce::String("varnustems://auth/callback?code=x"),
                                    juce::String("varnustems://auth/callback?code=x&state=wrong")}) {
        EXPECT_NO_THROW(auth->handleCallback(url)) << url;
    }
    testenv::pumpMessages(50);
    EXPECT_EQ(changes.count, 0);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(TokenExchangeTest, FailuresThrowAfterTheChangeMessage) {
    // An error in the redirect ends the login before any request is made. After a request, the
    // error members of a JSON answer are passed on, and without a body the text is made from the
    // status. The last row shows that a token is stored even if the same answer also names an
    // error, and that the call throws all the same.
    const struct {
        const char* name;
        const char* callbackQuery;
        int status;
        const char* answer;
        const char* error;
        const char* description;
        bool storesToken;
    } cases[] = {
        {"redirect error", "error=access_denied&error_description=User%20said%20no", 0, "", "access_denied",
         "User said no", false},
        {"401 without body", "code=c", 401, "", "Authentication Error", "Status code = 401", false},
        {"403 with JSON error", "code=c", 403, "{\"error\":\"invalid_grant\",\"error_description\":\"bad code\"}",
         "invalid_grant", "bad code", false},
        {"200 with error", "code=c", 200, "{\"access_token\":\"TOKEN\",\"error\":\"odd\"}", "odd", "", true},
    };
    for (const auto& c : cases) {
        server->clearRequests();
        server->setHandler([&](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            if (*c.answer != 0)
                response.set_content(c.answer, "application/json");
        });
        // Each case needs its own login, because a callback uses up the state.
        auth->login();
        // The counter runs on through all cases, so each one is measured from its own start.
        const int before = changes.count;
        try {
            auth->handleCallback(callbackFor(c.callbackQuery));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Auth0::Error& error) {
            EXPECT_EQ(error.error, c.error) << c.name;
            EXPECT_EQ(error.description, c.description) << c.name;
        }
        // The message was queued before the exception left the call, so it still arrives here and
        // listeners learn of the failure too.
        testenv::pumpMessages(30);
        EXPECT_EQ(changes.count, before + 1) << c.name;
        // Asks the store directly, since getStoredToken would hold back "TOKEN", which has no
        // readable expiry.
        EXPECT_EQ(service::tokenstore::load() == "TOKEN", c.storesToken) << c.name;
        // Status 0 marks the case that makes no request. The empty answer alone would not do, as
        // the 401 case has one too.
        EXPECT_EQ(server->requests().size(), *c.answer == 0 && c.status == 0 ? 0u : 1u) << c.name;
    }
}

TEST_F(TokenExchangeTest, ARedirectFromTheTokenEndpointIsNotFollowed) {
    // Following it would hand the code and its verifier to whatever origin it names.
    TestHttpsServer elsewhere;
    elsewhere.setHandler([](const httplib::Request&, httplib::Response& response) {
        response.set_content("{\"access_token\":\"STOLEN\",\"token_type\":\"Bearer\"}", "application/json");
    });
    // Clients commonly turn a POST into a GET after 301 and 302, whereas 307 and 308 ask for the
    // same request again with its body, so both kinds are tried.
    for (int status : {301, 302, 307, 308}) {
        server->setHandler([&](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_header("Location", elsewhere.url("/oauth/token/"));
        });
        auth->login();
        // A redirect counts as a failed exchange and is reported like any other refusal.
        EXPECT_THROW(auth->handleCallback(callbackFor("code=c")), Auth0::Error) << status;
        testenv::pumpMessages(30);
        EXPECT_TRUE(elsewhere.requests().empty()) << status;
        EXPECT_NE(service::tokenstore::load(), "STOLEN") << status;
    }
}

TEST_F(TokenExchangeTest, NoAnswerIsStatusZero) {
    // Read while the server still exists; afterwards the port is known to be one that was just
    // given up.
    const int port = server->getPort();
    server.reset(); // nothing listens there any more
    auth->domain = "https://localhost:" + juce::String(port);
    auth->login();
    try {
        auth->handleCallback(callbackFor("code=c"));
        ADD_FAILURE() << "no error";
    } catch (const Auth0::Error& error) {
        EXPECT_EQ(error.error, "Authentication Error");
        // Without an HTTP answer the status stays 0, and the failure takes the same form as a
        // refusal without a body.
        EXPECT_EQ(error.description, "Status code = 0");
    }
    server = std::make_unique<TestHttpsServer>();
}

} // namespace
