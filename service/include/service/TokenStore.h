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
// From now on, for this process only: tokens are kept in memory and nothing is read from or
// written to the Secret Service or the settings; starts with no token. For a run against another
// service (the command line's --server), whose token must never replace the user's own, even when
// the run is killed.
void keepInMemoryOnly();
// Tests: forget the cached token and whether the Secret Service answers.
void resetForTesting();

} // namespace service::tokenstore
