/*
 * Writes a time as padded minutes and seconds, adding hours and hundredths only when they are not
 * zero: 3723.5 seconds gives "1:02:03.50". Negative and non-finite times come out as "00:00".
 */
#include "ui/widgets/TimeFormat.h"

#include <cmath>

juce::String formatTime(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0)
        seconds = 0.0;
    // Rounded to whole hundredths before splitting, so that 59.996 s becomes 01:00 and never
    // "00:59.100".
    const auto hundredthsTotal = static_cast<long long>(std::floor(seconds * 100.0 + 0.5));
    // Every part is split from the one rounded integer, so a carry reaches the minutes and hours
    // too.
    const long long hundredths = hundredthsTotal % 100;
    const long long wholeSeconds = hundredthsTotal / 100;
    const long long hours = wholeSeconds / 3600;
    const long long minutes = (wholeSeconds % 3600) / 60;
    const long long secs = wholeSeconds % 60;
    juce::String text;
    if (hours > 0)
        text << juce::String(hours) << ":";
    text << juce::String(minutes).paddedLeft('0', 2) << ":" << juce::String(secs).paddedLeft('0', 2);
    if (hundredths != 0)
        text << "." << juce::String(hundredths).paddedLeft('0', 2);
    return text;
}
