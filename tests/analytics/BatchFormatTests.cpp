/*
 * Pins down the exact text of the analytics hits, first for single events and then for a batch.
 * The expected lines are written out in full, so a change in field order, category or escaping
 * fails a comparison. The helpers build the events with a fixed user id and time, which keeps the
 * results the same on every run.
 */
#include <analytics/BatchFormat.h>

#include <gtest/gtest.h>

namespace {

using Event = juce::AnalyticsDestination::AnalyticsEvent;

// The fixed user id comes back as "cid" in each expected line; the time is 0 and appears in none
// of them.
Event event(const juce::String& name, int type, const juce::StringPairArray& parameters,
            const juce::StringPairArray& properties = {}) {
    return {name, type, 0, parameters, "1ff464f09d6dba88", properties};
}

// Pairs keep the order in which they are listed, which the expected lines rely on. Values are
// decoded as UTF-8 because one case holds a non-ASCII letter.
juce::StringPairArray pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
    juce::StringPairArray result;
    for (const auto& [key, value] : list)
        result.set(key, juce::String::fromUTF8(value));
    return result;
}

TEST(AnalyticsHit, LinesAreFormattedFieldByFieldInTheirOrder) {
    struct Case {
        const char* what;
        Event event;
        const char* line;
    };
    // In the last case cd3 stands before cd2 to show that properties are not sorted. Its "fran..."
    // literal is split because the "a" of "ais" is a hex digit and would be read as part of the
    // \xa7 escape.
    const Case cases[] = {
        {"no label: no el", event("start", 0, {}),
         "v=1&aip=1&tid=UA-1-2&t=event&cid=1ff464f09d6dba88&ec=session&ea=start"},
        {"label, type 1", event("separation_algorithm", 1, pairs({{"label", "automatic_hq"}})),
         "v=1&aip=1&tid=UA-1-2&t=event&cid=1ff464f09d6dba88&ec=algorithms&ea=separation_algorithm&el=automatic_hq"},
        {"type 2", event("click_on_triangle", 2, {}),
         "v=1&aip=1&tid=UA-1-2&t=event&cid=1ff464f09d6dba88&ec=separation_balance&ea=click_on_triangle"},
        {"type 3, label with spaces and a slash", event("exported_track", 3, pairs({{"label", "vocals / mix"}})),
         "v=1&aip=1&tid=UA-1-2&t=event&cid=1ff464f09d6dba88&ec=export&ea=exported_track&el=vocals%20%2F%20mix"},
        {"an unknown type is a session event", event("odd", 7, {}),
         "v=1&aip=1&tid=UA-1-2&t=event&cid=1ff464f09d6dba88&ec=session&ea=odd"},
        {"other parameters are not sent", event("enable_usage_analytics", 0, pairs({{"x", "1"}, {"label", "true"}})),
         "v=1&aip=1&tid=UA-1-2&t=event&cid=1ff464f09d6dba88&ec=session&ea=enable_usage_analytics&el=true"},
        {"user properties after the event, in their order; _-.~() stay, UTF-8 bytes are escaped",
         event("start", 0, {},
               pairs({{"an", "VARNU STEMS"},
                      {"av", "1.2.0"},
                      {"sr", "1920x1080"},
                      {"cd1", "Linux 6.1.0-18-amd64"},
                      {"cd3", "fran\xc3\xa7"
                              "ais"},
                      {"cd2", "built-in (analog) ~1&2=3+"}})),
         "v=1&aip=1&tid=UA-1-2&t=event&cid=1ff464f09d6dba88&ec=session&ea=start&an=VARNU%20STEMS&av=1.2.0"
         "&sr=1920x1080&cd1=Linux%206.1.0-18-amd64&cd3=fran%C3%A7ais&cd2=built-in%20(analog)%20~1%262%3D3%2B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(analytics::formatHit("UA-1-2", c.event), c.line) << c.what;
}

// Two events give one line feed between them and none at the end.
TEST(AnalyticsHit, ABatchIsItsLinesJoinedByLineFeeds) {
    const juce::Array<Event> events{event("start", 0, {}), event("export_to_stem_file", 3, {})};
    EXPECT_EQ(analytics::formatBatch("UA-9-1", events),
              "v=1&aip=1&tid=UA-9-1&t=event&cid=1ff464f09d6dba88&ec=session&ea=start\n"
              "v=1&aip=1&tid=UA-9-1&t=event&cid=1ff464f09d6dba88&ec=export&ea=export_to_stem_file");
}

} // namespace
