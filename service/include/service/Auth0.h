#pragma once

#include <project/LoginProvider.h>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <stdexcept>

// The client of the identity service: login in the system browser with the authorisation-code
// grant and PKCE (S256), the token exchange when the browser comes back through the
// "varnustems" address, and the stored access token. One instance for the whole application, which
// hands it to its projects (ProjectServices); everything runs on the message thread. Listeners get a change message
// whenever a login ends.
class Auth0 : public LoginProvider {
public:
    struct Error : std::runtime_error {
        Error(juce::String errorCode, juce::String errorDescription)
            : std::runtime_error(errorCode.toStdString()), error(std::move(errorCode)),
              description(std::move(errorDescription)) {}
        juce::String error;       // short code, the dialog title
        juce::String description; // the dialog message
    };

    Auth0();
    ~Auth0() override;

    // The Login action: forgets the token, makes a new verifier, challenge and one-time "state",
    // and opens the authorisation address in the browser. Gives that address.
    juce::String login();
    // The Logout action: forgets the token. Nothing is sent.
    void logout();
    // The authorisation address for the login in progress.
    juce::String buildAuthorizeUrl() const;

    // The browser came back. Another scheme, or a "state" that is not the one of the login in
    // progress, is dropped without a word. Otherwise the code is exchanged for a token; a change
    // message goes out whatever the outcome, and Error is thrown when the login failed.
    void handleCallback(const juce::String& url);

    static void storeToken(const juce::String& token);
    juce::String getStoredToken() const override;
    juce::String getAccessToken() override;
    void useAccessToken(const juce::String& token) override;

    // Replaces how the Login and Logout commands are invoked asynchronously (the application's
    // command manager); by default they are posted to the message thread.
    void setCommandInvokers(std::function<void()> invokeLogin, std::function<void()> invokeLogout);
    void invokeLoginAsync();
    void invokeLogoutAsync();
    // Replaces how the browser is opened (tests).
    void setBrowserOpener(std::function<bool(const juce::String&)> opener);

    static juce::String toBase64Url(const juce::String& text);
    static juce::String makeCodeChallenge(const juce::String& verifier);
    // The token's claims (the JSON of its second part), or a void var.
    static juce::var decodeTokenClaims(const juce::String& token);
    static juce::String unescapeUrl(const juce::String& text);
    // 32 bytes of the operating system's random source in base64url: 43 characters.
    static juce::String makeRandomToken();
    // Whether a token's "exp" lies after the given time (milliseconds since 1970).
    static bool isUsableAt(const juce::String& token, juce::int64 nowMs);

    juce::String domain, scope, audience, clientId, redirectUri;
    juce::String codeVerifier, codeChallenge, state;

private:
    std::function<void()> loginInvoker, logoutInvoker;
    std::function<bool(const juce::String&)> browserOpener;
    JUCE_DECLARE_WEAK_REFERENCEABLE(Auth0)
};
