// The update feed with its installer, and the analytics collector's batch endpoint.

#include "ServiceTestSupport.h"

#include <service/ServiceConfig.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace lstest;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(UpdateFeed, OffersAVersionWithADownloadableInstaller) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort(), {"--offer-version", "2.3.0"});
    auto client = service.client();
    const std::string installer = service.origin() + "/tolvane-public/varnustems/installers/varnu-stems-2.3.0-linux.sh";
    for (const char* feed : {service::updateFeedUrl, service::testUpdateFeedUrl}) {
        const auto answer = client->Get(pathOf(feed).c_str());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_NE(answer->body.find("<varnu_stems_update>"), std::string::npos) << answer->body;
        EXPECT_NE(answer->body.find("<linux version=\"2.3.0\" url=\"" + installer + "\"/>"), std::string::npos)
            << answer->body;
    }
    const auto body = client->Get(pathOf(installer).c_str());
    ASSERT_TRUE(body);
    EXPECT_EQ(body->status, 200);
    EXPECT_FALSE(body->body.empty());
    EXPECT_EQ(client->Get("/tolvane-public/varnustems/installers/varnu-stems-9.9.9-linux.sh")->status, 404);

    // An installer placed in the data folder is served as it is.
    fs::create_directories(service.dataDir() / "installers");
    const std::string published(20000, 'i');
    std::ofstream(service.dataDir() / "installers" / "varnu-stems-2.3.0-linux.sh", std::ios::binary) << published;
    EXPECT_EQ(client->Get(pathOf(installer).c_str())->body, published);

    // Without the option the feed offers the application's own version.
    TempDir other;
    ServiceProcess plain(other.path() / "data", freePort());
    const auto answer = plain.client()->Get(pathOf(service::updateFeedUrl).c_str());
    EXPECT_NE(answer->body.find("version=\"" + std::string(service::applicationVersion) + "\""), std::string::npos);
}

TEST(Analytics, BatchesAreAppendedToTheCollectorFileAndBadOnesRefused) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort());
    auto client = service.client();
    const std::string hit1 = "v=1&aip=1&tid=UA-1-1&t=event&cid=3f2a&ec=session&ea=start&an=VARNU%20STEMS";
    const std::string hit2 = "v=1&aip=1&tid=UA-1-1&t=event&cid=3f2a&ec=algorithms&ea=separation_algorithm&el=advanced";
    const std::string hit3 = "v=1&aip=1&tid=UA-1-1&t=event&cid=3f2a&ec=export&ea=export_to_stem_file";
    EXPECT_EQ(client->Post("/batch", hit1 + "\n" + hit2, "application/x-www-form-urlencoded")->status, 200);
    EXPECT_EQ(client->Post("/batch", hit3 + "\n", "text/plain")->status, 200);
    const fs::path file = service.stateDir() / "analytics" / "batch.log";
    EXPECT_EQ(readFile(file), hit1 + "\n" + hit2 + "\n" + hit3 + "\n");

    std::string many;
    for (int i = 0; i < 21; ++i)
        many += hit1 + "\n";
    const std::vector<std::pair<std::string, int>> refused = {
        {"", 400},
        {"\n\n", 400},
        {"v=2&tid=UA-1-1&t=event&cid=1", 400},
        {"v=1&t=event&cid=1", 400},
        {"v=1&tid=UA-1-1&cid=1", 400},
        {"v=1&tid=UA-1-1&t=event", 400},
        {"v=1&tid=UA-1-1&t=event&cid=1&el=not encoded", 400},
        {"v=1&tid=UA-1-1&t=event&cid=1&el=%zz", 400},
        {"v=1&tid=UA-1-1&t=event&cid=1&el=\x01", 400},
        {"v=1&tid=UA-1-1&t=event&cid=1&el=" + std::string(9000, 'a'), 400},
        {many, 400},
        {std::string(17000, 'a'), 413},
    };
    for (const auto& [body, status] : refused) {
        const auto answer = client->Post("/batch", body, "text/plain");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, status) << body.substr(0, 80);
        EXPECT_TRUE(json::parse(answer->body, nullptr, false).contains("error"));
    }
    EXPECT_EQ(readFile(file), hit1 + "\n" + hit2 + "\n" + hit3 + "\n");
}

} // namespace
