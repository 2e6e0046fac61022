/*
 * Gives the test program one throwaway folder tree for its whole run: a global gtest environment
 * creates it, points the process's environment variables at it, starts JUCE, and deletes it again
 * at the end. The path lives in a single static that the testenv functions read, so their folders
 * mean something only once SetUp has run. The waiting helpers run the JUCE message loop and need
 * the initialiser that SetUp creates last.
 */
#include "TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

juce::File& rootFolder() {
    static juce::File folder;
    return folder;
}

class VarnuTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        // A TMPDIR that is unset or relative falls back to /tmp. mkdtemp overwrites the six X's in
        // place, so the pattern must be a writable string, and it holds the real path afterwards.
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/varnu-tests-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        rootFolder() = juce::File(juce::String::fromUTF8(pattern.c_str()));
        testenv::configHome().createDirectory();
        testenv::temporaryFolder().createDirectory();
        ::setenv("XDG_CONFIG_HOME", testenv::configHome().getFullPathName().toRawUTF8(), 1);
        // Logs (the stem export's) stay out of the real user's state folder.
        ::setenv("XDG_STATE_HOME", rootFolder().getChildFile("state").getFullPathName().toRawUTF8(), 1);
        ::setenv("TMPDIR", testenv::temporaryFolder().getFullPathName().toRawUTF8(), 1);
        // The first start's language follows the system's: tests start in English wherever they run.
        ::unsetenv("LANGUAGE");
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", "C.UTF-8", 1);
        // Starts after the variables are set, so whatever JUCE reads from the environment already
        // sees them.
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override {
        initialiser.reset();
        rootFolder().deleteRecursively();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

// Registered during static initialisation, before main runs the tests; gtest takes ownership of
// the object and deletes it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new VarnuTestEnvironment);

} // namespace

namespace testenv {

juce::File root() {
    return rootFolder();
}
juce::File configHome() {
    return rootFolder().getChildFile("config");
}
juce::File temporaryFolder() {
    return rootFolder().getChildFile("tmp");
}

void pumpMessages(int milliseconds) {
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero limit. Pumping in steps of 50 ms means a failing wait can overrun the limit by about
    // one step.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pumpMessages(50);
    }
    return true;
}

} // namespace testenv
