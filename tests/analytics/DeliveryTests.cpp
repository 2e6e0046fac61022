/*
 * Tests the delivery of usage events from the retry rules up to a running collector. The first
 * tests call the rule functions directly, then drive one destination against a local HTTPS server
 * whose answers they choose. The session tests go through the process-wide analytics functions,
 * where consent decides whether an event may leave, and so each of them has to shut that shared
 * state down again. Many steps wait in real time, with lengths chosen to outlast the batch period
 * in force.
 */
#include "FreePort.h"
#include "TestEnvironment.h"
#include "TestHttpsServer.h"

#include <analytics/BatchFormat.h>
#include <analytics/ClientId.h>
#include <analytics/UsageAnalytics.h>

#include <service/LocalServiceStarter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

using namespace std::chrono_literals;
using analytics::BatchOutcome;

namespace {

using Event = juce::AnalyticsDestination::AnalyticsEvent;

using servicetest::freePort;

using testenv::waitFor;

// These values are plain ASCII, so they need no UTF-8 decoding.
juce::StringPairArray pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
    juce::StringPairArray result;
    for (const auto& [key, value] : list)
        result.set(key, value);
    return result;
}

// The tracking id given here is the "tid" that the expected bodies contain.
analytics::GoogleAnalyticsDestination::Options optionsFor(const juce::String& origin) {
    return {origin, "UA-5-6", 0};
}

TEST(AnalyticsBackOff, AnswersAreSentDroppedOrRetried) {
    struct Case {
        bool answered;
        int status;
        BatchOutcome outcome;
    };
    // Among the 4xx answers, 408 and 429 are retried because they can pass with time, while 400,
    // 403 and 413 would refuse the same batch again. Without an answer the status has no meaning,
    // so it is 0.
    const Case cases[] = {
        {false, 0, BatchOutcome::retry},    {true, 200, BatchOutcome::sent},    {true, 204, BatchOutcome::sent},
        {true, 301, BatchOutcome::retry},   {true, 400, BatchOutcome::dropped}, {true, 403, BatchOutcome::dropped},
        {true, 413, BatchOutcome::dropped}, {true, 408, BatchOutcome::retry},   {true, 429, BatchOutcome::retry},
        {true, 500, BatchOutcome::retry},   {true, 503, BatchOutcome::retry},
    };
    for (const auto& c : cases)
        EXPECT_EQ(analytics::outcomeOf(c.answered, c.status), c.outcome) << c.answered << " " << c.status;
}

TEST(AnalyticsBackOff, FailuresDoubleThePeriodUpToAnHourAndAnAnswerResetsIt) {
    // Each entry is the result of one more failure, starting from 1000 ms. After 2048000 the
    // doubled value would be 4096000, which the limit of 3600000 cuts off.
    const int expected[] = {2000,   4000,   8000,    16000,   32000,   64000,   128000,
                            256000, 512000, 1024000, 2048000, 3600000, 3600000, 3600000};
    int period = analytics::initialBatchPeriodMs;
    for (const int next : expected) {
        period = analytics::nextBatchPeriod(period, BatchOutcome::retry);
        EXPECT_EQ(period, next);
    }
    // Doubling INT_MAX does not fit an int, so the limit has to be applied without computing that
    // product.
    EXPECT_EQ(analytics::nextBatchPeriod(INT_MAX, BatchOutcome::retry), 3600000) << "no overflow";
    EXPECT_EQ(analytics::nextBatchPeriod(3600000, BatchOutcome::sent), 1000);
    EXPECT_EQ(analytics::nextBatchPeriod(3600000, BatchOutcome::dropped), 1000);
}

// The destination itself against a collector: each batch is posted once per call; the period it
// waits next follows the answers, and only a 2xx or a refusal for good lets the batch go.
TEST(AnalyticsBackOff, TheDestinationFollowsTheCollectorsAnswers) {
    TestHttpsServer server;
    // Atomic because the handler reads it on a server thread while the test changes it.
    std::atomic<int> status{503};
    server.setHandler([&](const httplib::Request&, httplib::Response& response) {
        response.status = status.load();
        response.set_content("{}", "application/json");
    });
    analytics::GoogleAnalyticsDestination destination(optionsFor(juce::String(server.url())));
    const juce::Array<Event> batch{{"start", 0, 0, {}, "abc", {}}};

    struct Step {
        int status;
        bool leavesQueue;
        int period;
    };
    // The period carries over from row to row: four failures take it from 1000 to 16000, the 200
    // resets it to 1000, and the next 503 starts again at 2000. The order of the rows therefore
    // matters.
    const Step steps[] = {{503, false, 2000}, {500, false, 4000}, {429, false, 8000}, {408, false, 16000},
                          {200, true, 1000},  {503, false, 2000}, {400, true, 1000}};
    for (const auto& step : steps) {
        status = step.status;
        EXPECT_EQ(destination.logBatchedEvents(batch), step.leavesQueue) << step.status;
        EXPECT_EQ(destination.getCurrentBatchPeriod(), step.period) << step.status;
    }
    const auto requests = server.requests();
    // One request per step shows that a failed batch is not posted again within the same call.
    ASSERT_EQ(requests.size(), std::size(steps));
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/batch");
    EXPECT_EQ(requests[0].body, "v=1&aip=1&tid=UA-5-6&t=event&cid=abc&ec=session&ea=start");
}

// A collector that never answers: the owner's stop cancels the post in progress and waits for the
// thread to end, long before the transfer's own time-out.
TEST(AnalyticsBackOff, StoppingCancelsAPostThatHangs) {
    TestHttpsServer server;
    std::atomic<bool> release{false};
    server.setHandler([&](const httplib::Request&, httplib::Response& response) {
        // Holds the answer back for up to 300 x 100 ms, about 30 s, far beyond the 5 s allowed for
        // stopping; release ends the wait early.
        for (int i = 0; i < 300 && !release.load(); ++i)
            std::this_thread::sleep_for(100ms);
        response.status = 200;
    });
    auto destination = std::make_unique<analytics::GoogleAnalyticsDestination>(optionsFor(server.url()));
    destination->logEvent({"start", 0, 0, {}, "abc", {}});
    // The post has to be in progress before the destination is destroyed, or the test would only
    // measure the stop of an idle thread.
    ASSERT_TRUE(waitFor([&] { return !server.requests().empty(); }, 5s));
    const auto started = std::chrono::steady_clock::now();
    destination.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // Lets the handler return, so that shutting the server down need not sit out the rest of the
    // 30 s.
    release = true;
}

// Analytics can be set up only once until it is shut down, so a test that left it running would
// make the next setUp() return false. TearDown also runs when an ASSERT ends a test early.
class AnalyticsSession : public ::testing::Test {
protected:
    void TearDown() override { analytics::shutDown(); }
};

// Records on which thread each event reached the framework's analytics.
struct Recorder : juce::AnalyticsDestination {
    // Not owned: the vector belongs to the test and must exist for as long as events can arrive.
    std::vector<std::pair<juce::String, bool>>* seen;
    explicit Recorder(std::vector<std::pair<juce::String, bool>>& out) : seen(&out) {}
    void logEvent(const AnalyticsEvent& event) override {
        seen->push_back({event.name, juce::MessageManager::existsAndIsCurrentThread()});
    }
};

TEST_F(AnalyticsSession, NothingLeavesWithoutConsentOrAfterItIsWithdrawn) {
    TestHttpsServer server;
    std::atomic<int> status{200};
    server.setHandler([&](const httplib::Request&, httplib::Response& response) { response.status = status.load(); });
    ASSERT_TRUE(analytics::setUp(optionsFor(server.url()), {}));

    // Before the answer, and after a "no" (the refusal's own event included).
    analytics::logEvent("exported_track", {}, 3);
    // Longer than the first batch period of 1000 ms, so an event that had been queued would have
    // shown up by now.
    testenv::pumpMessages(1500);
    EXPECT_TRUE(server.requests().empty()) << "before the answer";
    analytics::setAnalyticsEnabled(false);
    analytics::logEvent("start", {}, 0);
    testenv::pumpMessages(2500);
    EXPECT_TRUE(server.requests().empty());

    // A "yes": sent.
    analytics::setAnalyticsEnabled(true);
    analytics::logEvent("start", {}, 0);
    // Both events are logged back to back and are expected together in the first batch, hence a
    // single request.
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }, 5s));
    EXPECT_TRUE(server.requests()[0].body.find("ea=enable_usage_analytics&el=true") != std::string::npos);
    EXPECT_TRUE(server.requests()[0].body.find("ea=start") != std::string::npos);

    // The collector fails, so an event stays queued; then the user withdraws and the collector
    // comes back: the queued event never leaves.
    status = 503;
    // Cleared after the switch to 503, so the request awaited below is one that carried the new
    // event and failed.
    server.clearRequests();
    analytics::logEvent("click_on_triangle", {}, 2);
    ASSERT_TRUE(waitFor([&] { return !server.requests().empty(); }, 5s));
    analytics::setAnalyticsEnabled(false);
    status = 200;
    server.clearRequests();
    analytics::logEvent("export_to_stem_file", {}, 3);
    // After one failure the next attempt is due in 2000 ms; 3500 ms leaves time for it, so silence
    // means the queued event was discarded and not merely delayed.
    testenv::pumpMessages(3500);
    // The streamed text is evaluated only if the check fails, so requests()[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(server.requests().empty()) << server.requests()[0].body;
}

TEST_F(AnalyticsSession, IsSetUpOncePerProcessAndTakesEventsFromOtherThreadsOnTheMessageThread) {
    TestHttpsServer server;
    server.setHandler([](const httplib::Request&, httplib::Response& response) { response.status = 200; });
    ASSERT_TRUE(analytics::setUp(optionsFor(server.url()), {}));
    // A second window content (a language change rebuilds it) sets up nothing again.
    EXPECT_FALSE(analytics::setUp(optionsFor(server.url()), {}));
    analytics::setAnalyticsEnabled(true);

    std::vector<std::pair<juce::String, bool>> seen;
    // The framework takes ownership of the recorder. It is added after the consent was given, so
    // the first event it sees is the one from the job.
    juce::Analytics::getInstance()->addDestination(new Recorder(seen));
    std::thread job([] { analytics::logEvent("separation_algorithm", pairs({{"label", "advanced"}}), 1); });
    job.join();
    ASSERT_TRUE(waitFor([&] { return !seen.empty(); }, 2s));
    EXPECT_EQ(seen[0].first, "separation_algorithm");
    EXPECT_TRUE(seen[0].second) << "reached the analytics on the job's thread";

    ASSERT_TRUE(waitFor([&] { return !server.requests().empty(); }, 5s));
    // The two events may come in one post or in two, so this leaves time for a second post and for
    // any duplicate.
    testenv::pumpMessages(1500);
    int hits = 0;
    // Counts lines, not requests: one body with two lines and two bodies with one line each both
    // give 2.
    for (const auto& request : server.requests())
        hits += juce::StringArray::fromLines(juce::String(request.body)).size();
    EXPECT_EQ(hits, 2) << "the consent and the algorithm, each once";
}

TEST_F(AnalyticsSession, UserPropertiesAreMergedAndGoWithEveryEvent) {
    TestHttpsServer server;
    server.setHandler([](const httplib::Request&, httplib::Response& response) { response.status = 200; });
    ASSERT_TRUE(analytics::setUp(optionsFor(server.url()), pairs({{"an", "VARNU STEMS"}, {"av", "1.0"}})));
    // The second call replaces cd5 in its old place and appends cd6, while an, av and cd4 stay.
    // All of this comes before the consent, whose event is the one compared.
    analytics::setUserProperties(pairs({{"cd4", "yes"}, {"cd5", "advanced"}}));
    analytics::setUserProperties(pairs({{"cd5", "generic_hq"}, {"cd6", "seek"}}));
    analytics::setAnalyticsEnabled(true);
    ASSERT_TRUE(waitFor([&] { return !server.requests().empty(); }, 5s));
    EXPECT_EQ(server.requests()[0].body,
              ("v=1&aip=1&tid=UA-5-6&t=event&cid=" + analytics::analyticsUserId() +
               "&ec=session&ea=enable_usage_analytics&el=true&an=VARNU%20STEMS&av=1.0&cd4=yes&cd5=generic_hq&cd6=seek")
                  .toStdString());
}

// The real collector: what it stores is the lines exactly as they were formatted.
TEST_F(AnalyticsSession, TheLocalCollectorStoresTheLinesAsFormatted) {
    const juce::File program(VARNU_LOCAL_SERVICE_PROGRAM);
    if (!program.existsAsFile())
        GTEST_SKIP() << "the local service is not built: " << program.getFullPathName();
    // The variable is set before the service starts so that the child process inherits it and
    // writes its log below the test's own folder.
    const juce::File data = testenv::root().getChildFile("collector-data");
    ::setenv("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
    const int port = freePort();
    ASSERT_GT(port, 0);
    const juce::String origin = "https://localhost:" + juce::String(port);
    service::LocalServiceStarter starter;
    // An empty string means the service is running; any other text is the error and is shown when
    // the check fails.
    ASSERT_EQ(starter.ensureRunning(origin, program, 60s, {"--workers", "1"}), "");

    const juce::StringPairArray properties = pairs({{"an", "VARNU STEMS"}, {"cd1", "Linux 6.1.0"}});
    ASSERT_TRUE(analytics::setUp(optionsFor(origin), properties));
    analytics::setAnalyticsEnabled(true);
    analytics::logEvent("separation_balance_preset", pairs({{"label", "vocals_only"}}), 2);
    analytics::logEvent("exported_track", pairs({{"label", "Drums (selection)"}}), 3);

    const juce::File log =
        data.getChildFile("VarnuStems/local-service/ports/" + juce::String(port) + "/analytics/batch.log");
    // Three lines are due: the consent and the two events. Waiting for "at least" three lets the
    // comparison below report a surplus line, and trim() removes a final line feed that could add
    // an empty one.
    ASSERT_TRUE(waitFor([&] { return juce::StringArray::fromLines(log.loadFileAsString().trim()).size() >= 3; }, 10s))
        << log.loadFileAsString();
    const juce::String prefix = "v=1&aip=1&tid=UA-5-6&t=event&cid=" + analytics::analyticsUserId();
    const juce::String tail = "&an=VARNU%20STEMS&cd1=Linux%206.1.0";
    const juce::StringArray expected{
        prefix + "&ec=session&ea=enable_usage_analytics&el=true" + tail,
        prefix + "&ec=separation_balance&ea=separation_balance_preset&el=vocals_only" + tail,
        prefix + "&ec=export&ea=exported_track&el=Drums%20(selection)" + tail,
    };
    EXPECT_EQ(juce::StringArray::fromLines(log.loadFileAsString().trim()), expected);
    // Analytics ends first so that nothing is still posting when the collector goes away. TearDown
    // calls shutDown() a second time, so it has to tolerate a repeat.
    analytics::shutDown();
    starter.stop();
}

} // namespace
