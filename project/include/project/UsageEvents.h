#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Usage events of the project's operations (exports). Each project sends them to the receiver in
// its ProjectServices; the analytics layer provides it and applies the user's consent.
namespace usageevents {

// Event types as the analytics collector counts them.
inline constexpr int kUserAction = 3;

using Handler = std::function<void(const juce::String& name, const juce::StringPairArray& parameters, int type)>;

} // namespace usageevents
