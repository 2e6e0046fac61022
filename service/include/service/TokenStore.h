#pragma once

#include <juce_core/juce_core.h>

// Where the access token is kept: in the Secret Service (libsecret) when one answers within a
// short time, otherwise under "last_access_token" in the settings file, whose folder only the user
// can enter. The token is never logged. Message thread or any thread; calls are serialised.
namespace service::tokenstore {

// Replaces the stored token; the empty text removes it.
void store(const juce::String& token);
// The stored token, or empty.
juce::String load();
// Whether the last store or load reached the Secret Service.
bool usedSecretService();
// Tests: forget the cached token and whether the Secret Service answers.
void resetForTesting();

} // namespace service::tokenstore
