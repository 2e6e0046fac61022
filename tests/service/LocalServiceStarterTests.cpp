/*
 * Runs the starter against a real service program on a free port, and against programs that cannot
 * serve. For a loopback origin whose port does not answer, the starter launches the program and
 * waits until it does. An empty result means there is nothing to report, while other text says why
 * the service cannot be used. The starter owns what it launched, so its lifetime decides how long
 * that service runs.
 */
#include "FreePort.h"
#include "TestEnvironment.h"

#include <service/LocalServiceStarter.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using service::LocalServiceStarter;
using namespace std::chrono_literals;

using servicetest::freePort;

TEST(LocalServiceStarter, OnlyHttpsOriginsOnLoopbackAreStarted) {
    // Zero means that nothing may be started for the origin. The host has to match as a whole, so
    // localhost.example.com gives 0.
    const std::pair<const char*, int> cases[] = {
        {"https://localhost:47821", 47821},     {"https://127.0.0.1:9", 9},    {"https://localhost", 443},
        {"https://example.com:47821", 0},       {"http://localhost:47821", 0}, {"", 0},
        {"https://localhost.example.com:1", 0},
    };
    for (const auto& [origin, port] : cases)
        EXPECT_EQ(LocalServiceStarter::loopbackPort(origin), port) << origin;

    LocalServiceStarter starter;
    // A remote origin is no error: the result is empty although the program does not exist.
    EXPECT_EQ(starter.ensureRunning("https://example.com:47821", juce::File("/nonexistent")), "");
    EXPECT_FALSE(starter.startedService());
}

TEST(LocalServiceStarter, StartsWhatIsMissingAndStopsWhatItStarted) {
    const juce::File program(VARNU_LOCAL_SERVICE_PROGRAM);
    ASSERT_TRUE(program.existsAsFile()) << program.getFullPathName();
    const int port = freePort();
    const juce::String origin = "https://localhost:" + juce::String(port);
    const juce::StringArray extra{"--data-dir", testenv::root().getChildFile("starter-data").getFullPathName(),
                                  "--workers", "1"};
    ASSERT_FALSE(LocalServiceStarter::answers(port));
    {
        // Both starters end with this scope, before the port is probed again.
        LocalServiceStarter first;
        ASSERT_EQ(first.ensureRunning(origin, program, 60s, extra), "");
        EXPECT_TRUE(first.startedService());
        EXPECT_TRUE(LocalServiceStarter::answers(port));

        // Something answers already: a second start leaves it alone and owns nothing.
        LocalServiceStarter second;
        EXPECT_EQ(second.ensureRunning(origin, program, 60s, extra), "");
        EXPECT_FALSE(second.startedService());
    }
    // The one that started it stopped it when it went.
    EXPECT_FALSE(LocalServiceStarter::answers(port));
}

TEST(LocalServiceStarter, AProgramThatCannotServeIsReportedWithoutWaitingOut) {
    const juce::String origin = "https://localhost:" + juce::String(freePort());
    LocalServiceStarter starter;
    EXPECT_TRUE(starter.ensureRunning(origin, juce::File("/nonexistent/varnu-local-service"), 60s)
                    .startsWith("The local service is not installed"));
    // Taken after the first case, so the limit covers just the program that exits at once.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(starter.ensureRunning(origin, juce::File("/bin/false"), 60s).startsWith("The local service stopped"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(starter.startedService());
}

} // namespace
