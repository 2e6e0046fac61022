/*
 * Builds the plain-text body of one collector request. formatBatch runs each event through
 * formatHit, which lays down a fixed start and then has append add one encoded field after
 * another. No state is kept between calls, so a result depends on the arguments alone.
 */
#include "analytics/BatchFormat.h"

#include <service/Http.h>

namespace analytics {

namespace {

// Letters, digits and these stay; the collector reads the rest as %XX of the UTF-8 bytes.
constexpr const char* hitPlain = "_-.~()";

// The leading "&" requires that the line already holds a field. Only the value is encoded; a line
// feed in it becomes %0A and cannot split one hit into two.
void append(juce::String& line, const juce::String& name, const juce::String& value) {
    line << "&" << name << "=" << service::http::percentEncode(value, hitPlain);
}

} // namespace

juce::String categoryOf(int eventType) {
    switch (eventType) {
    case 1:
        return "algorithms";
    case 2:
        return "separation_balance";
    case 3:
        return "export";
    // Type 0, used by the consent event, is counted here, as is any number without a case.
    default:
        return "session";
    }
}

juce::String formatHit(const juce::String& trackingId, const juce::AnalyticsDestination::AnalyticsEvent& event) {
    juce::String line = "v=1&aip=1&tid=" + trackingId;
    append(line, "t", "event");
    append(line, "cid", event.userID);
    append(line, "ec", categoryOf(event.eventType));
    append(line, "ea", event.name);
    if (event.parameters.containsKey("label"))
        append(line, "el", event.parameters["label"]);
    const auto& keys = event.userProperties.getAllKeys();
    const auto& values = event.userProperties.getAllValues();
    // Keys and values are parallel arrays, so one index pairs them.
    for (int i = 0; i < keys.size(); ++i)
        append(line, keys[i], values[i]);
    return line;
}

juce::String formatBatch(const juce::String& trackingId,
                         const juce::Array<juce::AnalyticsDestination::AnalyticsEvent>& events) {
    juce::StringArray lines;
    for (const auto& event : events)
        lines.add(formatHit(trackingId, event));
    return lines.joinIntoString("\n");
}

} // namespace analytics
