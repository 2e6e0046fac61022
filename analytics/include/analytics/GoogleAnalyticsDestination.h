#pragma once

#include <juce_analytics/juce_analytics.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace service::http {
class Connection;
}

namespace analytics {

// What became of a posted batch.
enum class BatchOutcome {
    sent,    // 2xx: the batch leaves the queue
    retry,   // no answer, 408, 429, 3xx, 5xx: the batch stays and is tried again later
    dropped, // any other 4xx: the collector will never take it, so it leaves the queue unsent
};

// `answered` is false when no answer arrived at all.
BatchOutcome outcomeOf(bool answered, int status);

inline constexpr int initialBatchPeriodMs = 1000;
inline constexpr int maximumBatchPeriodMs = 60 * 60 * 1000;

// The wait before the next batch after this outcome: back to the start after an answer the
// collector meant, else doubled, never beyond an hour (and so never overflowing).
int nextBatchPeriod(int currentMs, BatchOutcome outcome);

// Posts batches of up to 20 events to the collector's "/batch" on its own thread.
class GoogleAnalyticsDestination : public juce::ThreadedAnalyticsDestination {
public:
    struct Options {
        juce::String collectorUrl; // origin; the batches go to its "/batch"
        juce::String trackingId;
        // How long the destructor gives a last batch to go out.
        int lingerMs = initialBatchPeriodMs;
    };

    explicit GoogleAnalyticsDestination(Options options);
    ~GoogleAnalyticsDestination() override;

    int getMaximumBatchSize() override { return 20; }
    bool logBatchedEvents(const juce::Array<AnalyticsEvent>& events) override;
    void stopLoggingEvents() override;
    void saveUnloggedEvents(const std::deque<AnalyticsEvent>&) override {}
    void restoreUnloggedEvents(std::deque<AnalyticsEvent>&) override {}

    // Whatever is still queued when the destination goes is dropped at once, without the wait
    // for a last batch (the user withdrew consent).
    void discardOnDestruction() { options.lingerMs = 0; }

    int getCurrentBatchPeriod() const { return batchPeriodMs.load(); }
    const juce::String& getTrackingId() const { return options.trackingId; }

private:
    Options options;
    std::atomic<int> batchPeriodMs{initialBatchPeriodMs};
    std::mutex streamLock;
    std::atomic<bool> stopped{false};
};

} // namespace analytics
