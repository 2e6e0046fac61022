#pragma once

#include <juce_events/juce_events.h>

// What a project needs of the login: the stored and the current access token, a way to make a
// token the one that service requests carry, and change messages when a login ends. The service
// client's login object provides it; projects receive it through their ProjectServices.
class LoginProvider : public juce::ChangeBroadcaster {
public:
    // The usable stored token, or empty.
    virtual juce::String getStoredToken() const = 0;
    // The usable stored token; without one, starts a login and gives empty.
    virtual juce::String getAccessToken() = 0;
    // Every later service request carries this token.
    virtual void useAccessToken(const juce::String& token) = 0;

protected:
    LoginProvider() = default;
    ~LoginProvider() override = default;
};
