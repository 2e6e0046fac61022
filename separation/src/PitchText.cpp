/*
 * Turns a pitch track into text and back: a header carrying the time step, then one line per
 * estimate with time, frequency and confidence. An estimate's position in the track fixes its
 * time, so the parser checks the written time against that position and does not store it. Parsing
 * consumes string views from the front, line by line and number by number, and throws
 * std::invalid_argument at the first violation.
 */
#include "separation/Separation.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace separation {
namespace {

std::string_view nextLine(std::string_view& text) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last line would be returned forever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Reads the next blank-separated number of `line`; false when there is none or it is malformed.
bool nextNumber(std::string_view& line, double& value) {
    // from_chars does not skip leading blanks itself.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    const char* begin = line.data();
    const char* end = line.data() + line.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // from_chars accepts "inf" and "nan", so finiteness needs its own test.
    if (ec != std::errc{} || ptr == begin || !std::isfinite(value))
        return false;
    line.remove_prefix(static_cast<std::size_t>(ptr - begin));
    // A number must end at a blank or the line's end: "1.5x" is refused.
    return line.empty() || line.front() == ' ' || line.front() == '\t';
}

bool onlyBlanks(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

} // namespace

std::string formatPitchTrack(const PitchTrack& track) {
    std::string text;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "varnu-pitch 1 %.9g\n", track.hopSeconds);
    text += buffer;
    for (std::size_t i = 0; i < track.frequencies.size(); ++i) {
        // Estimates without a confidence are written with 0.
        const float confidence = i < track.confidences.size() ? track.confidences[i] : 0.0f;
        std::snprintf(buffer, sizeof buffer, "%.6f %.3f %.3f\n", static_cast<double>(i) * track.hopSeconds,
                      static_cast<double>(track.frequencies[i]), static_cast<double>(confidence));
        text += buffer;
    }
    return text;
}

PitchTrack parsePitchTrack(std::string_view text) {
    auto fail = [](const std::string& why) { throw std::invalid_argument("pitch track: " + why); };
    std::string_view header = nextLine(text);
    constexpr std::string_view magic = "varnu-pitch 1";
    if (header.substr(0, magic.size()) != magic)
        fail("not a pitch track");
    header.remove_prefix(magic.size());
    PitchTrack track;
    if (!nextNumber(header, track.hopSeconds) || !onlyBlanks(header) || track.hopSeconds <= 0.0 ||
        track.hopSeconds > 1.0)
        fail("bad time step");
    // Counts blank lines too, so that messages match the text; the expected time counts only
    // stored estimates.
    std::size_t lineNumber = 1;
    while (!text.empty()) {
        std::string_view line = nextLine(text);
        ++lineNumber;
        if (onlyBlanks(line))
            continue;
        double time = 0, frequency = 0, confidence = 0;
        if (!nextNumber(line, time) || !nextNumber(line, frequency) || !nextNumber(line, confidence) ||
            !onlyBlanks(line) || frequency < 0.0 || frequency > 20000.0 || confidence < 0.0 || confidence > 1.0)
            fail("bad line " + std::to_string(lineNumber));
        const double expected = static_cast<double>(track.frequencies.size()) * track.hopSeconds;
        // With a step of 0.01, the third estimate is expected at 0.02 and accepted from about
        // 0.015 to 0.025, which absorbs rounded times but catches a missing or repeated line.
        if (std::abs(time - expected) > 0.5 * track.hopSeconds)
            fail("line " + std::to_string(lineNumber) + " is out of order");
        track.frequencies.push_back(static_cast<float>(frequency));
        track.confidences.push_back(static_cast<float>(confidence));
        if (track.frequencies.size() > 100'000'000)
            fail("too long");
    }
    return track;
}

} // namespace separation
