#pragma once

#include <juce_analytics/juce_analytics.h>

// How events travel to the collector: one Measurement Protocol hit per line.
namespace analytics {

// The event category ("ec") that the collector counts an event type under.
juce::String categoryOf(int eventType);

// One hit: "v=1&aip=1&tid=<trackingId>&t=event&cid=..&ec=..&ea=..[&el=..]" and then the event's
// user properties in their order, each value percent-encoded.
juce::String formatHit(const juce::String& trackingId, const juce::AnalyticsDestination::AnalyticsEvent& event);

// The hits of a batch joined by line feeds (no line feed after the last).
juce::String formatBatch(const juce::String& trackingId,
                         const juce::Array<juce::AnalyticsDestination::AnalyticsEvent>& events);

} // namespace analytics
