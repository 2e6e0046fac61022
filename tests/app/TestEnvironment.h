#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>

// Every test program that links TestEnvironment.cpp runs with its own private folder: the settings
// ($XDG_CONFIG_HOME), the logs ($XDG_STATE_HOME) and the temporary folder ($TMPDIR) point inside
// it, so no test reads or writes the real user's settings or litters the shared temporary folder. The JUCE message
// manager exists on the test thread.
namespace testenv {

juce::File root();
juce::File configHome();
juce::File temporaryFolder();

// Runs the message loop for about this long, delivering change messages and timers.
void pumpMessages(int milliseconds);
// Runs the message loop until `done` holds or the limit has passed; false when it never held.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

} // namespace testenv
