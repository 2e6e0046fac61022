/*
 * Checks formatTime's text for times in seconds: hundredths appear only when they are not zero,
 * rounding carries over (59.996 gives 01:00), hours start at 3600, and negative or NaN input gives
 * 00:00.
 */
#include "ui/widgets/TimeFormat.h"

#include <gtest/gtest.h>

#include <limits>

TEST(TimeFormat, RulerAndClockTexts) {
    const std::pair<double, const char*> rows[] = {
        {0.0, "00:00"},       {31.0, "00:31"},        {60.0, "01:00"},
        {61.0, "01:01"},      {3.01, "00:03.01"},     {75.25, "01:15.25"},
        {3733.0, "1:02:13"},  {3600.5, "1:00:00.50"}, {59.996, "01:00"},
        {59.994, "00:59.99"}, {3599.999, "1:00:00"},  {0.005, "00:00.01"},
        {-2.0, "00:00"},      {36000.0, "10:00:00"},  {std::numeric_limits<double>::quiet_NaN(), "00:00"},
    };
    for (const auto& [seconds, text] : rows)
        EXPECT_EQ(formatTime(seconds), text) << seconds;
}
