#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// The anonymous client id the collector tells users apart by: derived from the machine, so it is
// the same at every start on the same computer and says nothing about the user.
namespace analytics {

// The text hashed by h = h * 101 + code point (wrapping, from 0), as lower-case hex without
// leading zeros.
juce::String hashIdentifiers(const juce::String& text);

// The device identifiers joined by ":"; when there are none, the contents of the machine-id file
// (whitespace trimmed).
juce::String identifierText(const juce::StringArray& deviceIdentifiers, const juce::File& machineIdFile);

// This computer's client id (the framework's device identifiers, else /etc/machine-id).
juce::String analyticsUserId();

// "Linux " and the running kernel's release.
juce::String operatingSystemProperty();

} // namespace analytics
