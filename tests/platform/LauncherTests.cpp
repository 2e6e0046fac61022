/*
 * Classifies a table of addresses with isOpenableAddress, then passes just the refused ones to
 * openAddress, so a passing run opens nothing on the desktop.
 */
#include <platform/Launcher.h>

#include <gtest/gtest.h>

#include <string>

TEST(Launcher, OnlyWebAndMailAddressesReachTheDesktop) {
    // The last case gives its length, 11, to keep the ten visible characters and the NUL byte;
    // without it the string would end before the NUL.
    const std::pair<std::string, bool> cases[] = {
        {"https://example.com/a?b=c", true},
        {"HTTP://example.com/", true},
        {"mailto:someone@example.com", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"varnustems://auth/callback", false},
        {"-e /bin/sh", false},
        {"", false},
        {"https://x/\n$(id)", false},
        {"https://x/\x7f", false},
        {std::string("https://x/\0y", 11), false},
    };
    for (const auto& [address, openable] : cases) {
        EXPECT_EQ(platform::isOpenableAddress(address), openable) << address;
    }
    // A refused address is never handed to xdg-open.
    for (const auto& [address, openable] : cases) {
        if (!openable) {
            EXPECT_FALSE(platform::openAddress(address)) << address;
        }
    }
}
