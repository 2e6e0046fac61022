/*
 * Checks the configured service addresses, the joining of API paths, the choice of servers from
 * the user settings and a shared header text under concurrent use. The server test writes its keys
 * through the shared SettingsStore and asks getServerUrls() afresh for each row, so the keys are
 * cleared before and after. The last test drives one process-wide text from four threads and
 * leaves it empty.
 */
#include "TestEnvironment.h"

#include <service/ServiceConfig.h>
#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

TEST(ServiceConfig, AddressesHaveTheirDeploymentForms) {
    for (const char* origin : {service::identityServiceUrl, service::releaseApiUrl, service::testingApiUrl}) {
        const juce::String url(origin);
        EXPECT_TRUE(url.startsWith("https://")) << origin;
        // The exact text matters: a target equal to the testing address plus a slash gets the
        // release storage, as the last row of FollowTheServerSettings shows.
        EXPECT_FALSE(url.endsWith("/")) << origin;
    }
    for (const char* storage : {service::releaseStorageUrl, service::testingStorageUrl}) {
        EXPECT_TRUE(juce::String(storage).startsWith("https://")) << storage;
        EXPECT_TRUE(juce::String(storage).endsWith("/v1")) << storage;
    }
    EXPECT_TRUE(juce::String(service::apiAudience).startsWith("https://*."));
    EXPECT_TRUE(juce::String(service::apiAudience).endsWith("/"));
    EXPECT_TRUE(juce::String(service::updateFeedUrl).endsWith("/tolvane-public/varnustems/update-varnu.xml"));
    EXPECT_TRUE(juce::String(service::testUpdateFeedUrl).endsWith("/tolvane-public/varnustems/update-varnu-test.xml"));
    EXPECT_EQ(juce::URL(service::updateFeedUrl).getDomain(), juce::URL(service::testUpdateFeedUrl).getDomain());
    EXPECT_STRNE(service::releaseApiUrl, service::testingApiUrl);
}

TEST(ServiceConfig, ServicePathsJoinTheApiBaseWithOneSlash) {
    for (const char* path : {service::drumsServicePath, service::pitchServicePath, service::vocalsServicePath,
                             service::vocalsServicePathV3})
        EXPECT_TRUE(juce::String(path).endsWith("/")) << path;
    // One base comes without a final slash and one with it; both results have a single slash
    // between host and path.
    EXPECT_EQ(service::serviceUrl("https://api.example", service::drumsServicePath),
              "https://api.example/api/v2/pulsak/");
    EXPECT_EQ(service::serviceUrl("https://api.example/", service::vocalsServicePathV3),
              "https://api.example/api/v3/lumet/");
}

class ServerUrlsTest : public ::testing::Test {
protected:
    // Removing the keys is not the same as storing false: the table also covers the state in which
    // nothing was saved. TearDown repeats the removal so that these choices do not reach other
    // tests through the shared settings.
    void SetUp() override {
        juce::PropertiesFile& s = *store->getUserSettings();
        for (const char* key : {settings::serverChoice, settings::testMode, settings::targetServer})
            s.removeValue(key);
    }
    void TearDown() override { SetUp(); }

    juce::SharedResourcePointer<SettingsStore> store;
};

TEST_F(ServerUrlsTest, FollowTheServerSettings) {
    const juce::String release = service::releaseApiUrl, testing = service::testingApiUrl;
    const juce::String releaseStorage = service::releaseStorageUrl, testingStorage = service::testingStorageUrl;
    const struct {
        std::optional<bool> serverChoice, testMode;
        std::optional<juce::String> target;
        juce::String storage, api;
    } cases[] = {
        // Without server choice or test mode the target is ignored.
        {std::nullopt, std::nullopt, testing, releaseStorage, release},
        {false, false, testing, releaseStorage, release},
        // Test mode without a target: the release servers.
        {std::nullopt, true, std::nullopt, releaseStorage, release},
        {true, std::nullopt, testing, testingStorage, testing},
        {std::nullopt, true, testing, testingStorage, testing},
        {true, false, release, releaseStorage, release},
        // Any other target is the API base; the storage stays the release one.
        {true, false, juce::String("https://staging.example"), releaseStorage, "https://staging.example"},
        {true, false, testing + "/", releaseStorage, testing + "/"},
    };
    juce::PropertiesFile& s = *store->getUserSettings();
    for (const auto& c : cases) {
        // Without this reset a row would inherit keys from the row before: the third row has no
        // target and would still see the testing one.
        SetUp();
        if (c.serverChoice)
            s.setValue(settings::serverChoice, *c.serverChoice);
        if (c.testMode)
            s.setValue(settings::testMode, *c.testMode);
        if (c.target)
            s.setValue(settings::targetServer, *c.target);
        const auto urls = service::getServerUrls();
        EXPECT_EQ(urls.api, c.api) << c.target.value_or("(no target)");
        EXPECT_EQ(urls.storage, c.storage) << c.target.value_or("(no target)");
    }
}

TEST(ServiceConfig, SharedTextsAreReplacedAsWholeValues) {
    auto& header = service::authorizationHeader();
    EXPECT_NE(&header, &service::storageUserId());
    // The two values differ in letter and in length, so a mixture shows up as a text equal to
    // neither.
    const juce::String first = "authorization: Bearer " + juce::String::repeatedString("a", 4000);
    const juce::String second = "authorization: Bearer " + juce::String::repeatedString("b", 3000);
    std::atomic<bool> running{true};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            // The writers start out of step: at i = 0 writer 0 stores first and writer 1 stores
            // second, and both alternate from there.
            for (int i = 0; i < 20000; ++i)
                header.set((i + w) % 2 == 0 ? first : second);
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            while (running.load()) {
                const juce::String seen = header.get();
                // Empty is accepted because a reader can run before the first set().
                if (seen != first && seen != second && seen.isNotEmpty())
                    ++torn;
            }
        });
    threads[0].join();
    threads[1].join();
    // The flag falls after both writers are joined, so the readers watch the whole writing phase.
    // They loop until it falls, so joining them earlier would hang.
    running = false;
    threads[2].join();
    threads[3].join();
    EXPECT_EQ(torn.load(), 0);
    header.clear();
    EXPECT_TRUE(header.get().isEmpty());
}

} // namespace
