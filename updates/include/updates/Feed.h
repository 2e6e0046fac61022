#pragma once

#include "updates/Version.h"

#include <juce_core/juce_core.h>

namespace updates {

// The feed's entry for this system.
inline constexpr const char* feedEntryName = "linux";

struct FeedCheck {
    enum class Outcome { error, upToDate, update };
    Outcome outcome = Outcome::error;
    // The offered release with its installer's address (for an update).
    Version offered;
    // The installer's SHA-256 in lower-case hex when the entry names one; empty otherwise.
    juce::String sha256;
};

// Reads the feed's text and compares its entry for this system with the running version. Text that
// is not XML, another root element, no entry, an entry without "version" or "url", an installer
// address that is not https, or a "sha256" that is not 64 hex digits: the outcome is error.
FeedCheck checkFeed(const juce::String& feedText, const juce::String& runningVersion,
                    const juce::String& entryName = feedEntryName);

// The file name proposed for the installer: the address's last path segment, with anything but
// letters, digits, "-", "_" and "." replaced, no leading dots, and a fixed name when nothing is left.
juce::String proposedFileName(const juce::String& installerUrl);

} // namespace updates
