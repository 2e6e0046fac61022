#include "analytics/GoogleAnalyticsDestination.h"

#include "analytics/BatchFormat.h"

#include <service/Http.h>

namespace analytics {

BatchOutcome outcomeOf(bool answered, int status) {
    if (!answered)
        return BatchOutcome::retry;
    if (status >= 200 && status < 300)
        return BatchOutcome::sent;
    if (status >= 400 && status < 500 && status != 408 && status != 429)
        return BatchOutcome::dropped;
    return BatchOutcome::retry;
}

int nextBatchPeriod(int currentMs, BatchOutcome outcome) {
    if (outcome != BatchOutcome::retry)
        return initialBatchPeriodMs;
    if (currentMs < initialBatchPeriodMs)
        return initialBatchPeriodMs;
    return currentMs >= maximumBatchPeriodMs / 2 ? maximumBatchPeriodMs : currentMs * 2;
}

GoogleAnalyticsDestination::GoogleAnalyticsDestination(Options o)
    : juce::ThreadedAnalyticsDestination("GoogleAnalyticsThread"), options(std::move(o)) {
    startAnalyticsThread(initialBatchPeriodMs);
}

GoogleAnalyticsDestination::~GoogleAnalyticsDestination() {
    if (options.lingerMs > 0)
        juce::Thread::sleep(options.lingerMs);
    // The post in progress is abandoned by stopLoggingEvents, so waiting for the thread to end
    // takes no longer than one check of the stop flag; it is never killed mid-request.
    stopAnalyticsThread(-1);
}

bool GoogleAnalyticsDestination::logBatchedEvents(const juce::Array<AnalyticsEvent>& events) {
    service::http::Request request;
    request.method = "POST";
    request.url = options.collectorUrl + "/batch";
    request.headers.add("Content-Type: text/plain; charset=utf-8");
    request.body = formatBatch(options.trackingId, events).toStdString();
    request.sendBody = true;
    request.maxRedirects = 0;
    request.shouldAbort = [this] { return stopped.load(); };

    std::unique_ptr<service::http::Connection> connection;
    {
        const std::lock_guard<std::mutex> lock(streamLock);
        if (stopped.load())
            return false;
        connection = std::make_unique<service::http::Connection>(std::move(request));
    }
    const bool answered = connection->open();
    const BatchOutcome outcome = outcomeOf(answered, connection->getStatus());
    if (answered && !stopped.load()) {
        // The answer's body is not needed, but reading it lets the connection end cleanly.
        std::string ignored;
        connection->readAll(ignored);
    }
    const int period = nextBatchPeriod(batchPeriodMs.load(), outcome);
    batchPeriodMs.store(period);
    setBatchPeriod(period);
    return outcome != BatchOutcome::retry;
}

void GoogleAnalyticsDestination::stopLoggingEvents() {
    // The stop flag is what the request in progress polls, so setting it cancels that request.
    const std::lock_guard<std::mutex> lock(streamLock);
    stopped.store(true);
}

} // namespace analytics
