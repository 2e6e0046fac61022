#pragma once

#include "analytics/GoogleAnalyticsDestination.h"

#include <juce_data_structures/juce_data_structures.h>

// The program's one analytics session: set up once per process, suspended until the user's
// consent is known. Events and user properties may come from any thread; they reach the
// framework's analytics on the message thread, where the consent switch and the destination
// live.
namespace analytics {

// The release tracking id, or the testing one when "analytics_testing" or "test_mode" is set.
juce::String trackingIdFor(const juce::PropertiesFile& userSettings);

// The collector and tracking id of this build (its deployment values) for these settings.
GoogleAnalyticsDestination::Options deploymentOptions(const juce::PropertiesFile& userSettings);

// "an", "av", "sr", "ul" and "cd1" of this run.
juce::StringPairArray startProperties(const juce::String& applicationName, const juce::String& version);

// Message thread. Sets the client id, merges these properties and adds the destination, leaving
// analytics suspended. A second call while set up changes nothing and returns false.
bool setUp(GoogleAnalyticsDestination::Options options, const juce::StringPairArray& properties);

// Message thread. Resumes or suspends the analytics and logs "enable_usage_analytics". Saying no
// drops what is still queued, so nothing logged before it leaves the program afterwards.
void setAnalyticsEnabled(bool enabled);

// Any thread.
void logEvent(const juce::String& name, const juce::StringPairArray& parameters, int type);
// Any thread. Merged into the properties set so far; later keys never remove earlier ones.
void setUserProperties(const juce::StringPairArray& properties);

// Message thread. Gives a last batch its moment, stops the destination and ends the session.
void shutDown();

// The destination in use, for tests; null while not set up.
GoogleAnalyticsDestination* currentDestination();

} // namespace analytics
