#include "TestEnvironment.h"

#include <analytics/ClientId.h>

#include <gtest/gtest.h>

namespace {

TEST(AnalyticsClientId, HashesCodePointsByHundredAndOneWrappingAsUnsignedHex) {
    struct Case {
        const char* utf8;
        const char* id;
    };
    const Case cases[] = {
        {"", "0"},
        {"a", "61"},
        {"ab", "26a7"},                                       // 97 * 101 + 98, no leading zeros
        {"\xc3\xa9", "e9"},                                   // one code point, not its two UTF-8 bytes
        {"\xe6\x97\xa5\xe6\x9c\xac", "289a85"},               // code points above the byte range
        {"3f2a1c:00:1a:2b:3c:4d:5e", "3d88daaff54b1d9e"},     // wraps past 64 bits
        {"7f3a9c0e12:aa:bb:cc:dd:ee:ff", "bb043246e6ecaa7f"}, // negative as signed: written unsigned
    };
    for (const auto& c : cases)
        EXPECT_EQ(analytics::hashIdentifiers(juce::String::fromUTF8(c.utf8)), c.id) << c.utf8;
}

TEST(AnalyticsClientId, DeviceIdentifiersAreJoinedAndTheMachineIdStandsInWhenThereAreNone) {
    const juce::File machineId = testenv::root().getChildFile("machine-id");
    machineId.replaceWithText("0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(analytics::identifierText({"3f2a1c", "00:1a:2b:3c:4d:5e"}, machineId), "3f2a1c:00:1a:2b:3c:4d:5e");
    EXPECT_EQ(analytics::identifierText({}, machineId), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(analytics::identifierText({}, testenv::root().getChildFile("missing")), "");
}

// Each start of the program is a new process: the id it computes must be the one before.
TEST(AnalyticsClientId, IsTheSameInEveryNewProcessOnThisMachine) {
    const juce::String here = analytics::analyticsUserId();
    ASSERT_TRUE(here.isNotEmpty());
    EXPECT_NE(here, "0");
    for (int start = 0; start < 2; ++start) {
        juce::ChildProcess child;
        ASSERT_TRUE(child.start(juce::StringArray{VARNU_PRINT_CLIENT_ID}));
        const juce::String printed = child.readAllProcessOutput().trim();
        EXPECT_EQ(printed, here) << "start " << start;
    }
}

TEST(AnalyticsClientId, OperatingSystemIsLinuxAndItsVersion) {
    const juce::String os = analytics::operatingSystemProperty();
    EXPECT_TRUE(os.startsWith("Linux ")) << os;
    EXPECT_TRUE(juce::CharacterFunctions::isDigit(os[6])) << os;
}

} // namespace
