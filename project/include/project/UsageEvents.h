#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Usage events of the project's operations (exports). The analytics layer installs the receiver
// and applies the user's consent; until then events go nowhere.
namespace usageevents {

// Event types as the analytics collector counts them.
inline constexpr int kUserAction = 3;

using Handler = std::function<void(const juce::String& name, const juce::StringPairArray& parameters, int type)>;

void setHandler(Handler handler);
void log(const juce::String& name, const juce::StringPairArray& parameters, int type);

} // namespace usageevents
