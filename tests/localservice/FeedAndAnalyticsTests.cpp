// The update feed with its installer, and the analytics collector's batch endpoint.

#include "ServiceTestSupport.h"

#include <service/ServiceConfig.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <ctime>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace lstest;
using nlohmann::json;
namespace fs = std::filesystem;

// The architecture Debian's tools name in a package's file name on this machine.
std::string packageArchitectureForTests() {
    return VARNU_PACKAGE_ARCHITECTURE;
}

std::string sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += {digits[digest[i] >> 4], digits[digest[i] & 15]};
    return hex;
}

// The feed's "sha256" attribute of its "linux" entry.
std::string feedChecksum(const std::string& feed) {
    const auto at = feed.find(" sha256=\"");
    return at == std::string::npos ? std::string() : feed.substr(at + 9, feed.find('"', at + 9) - at - 9);
}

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
        EXPECT_NE(answer->body.find("<linux version=\"2.3.0\" url=\"" + installer + "\" sha256=\""), std::string::npos)
            << answer->body;
    }
    const auto body = client->Get(pathOf(installer).c_str());
    ASSERT_TRUE(body);
    EXPECT_EQ(body->status, 200);
    EXPECT_FALSE(body->body.empty());
    // The feed names the checksum of exactly what the installer address serves.
    EXPECT_EQ(feedChecksum(client->Get(pathOf(service::updateFeedUrl).c_str())->body), sha256Hex(body->body));
    EXPECT_EQ(client->Get("/tolvane-public/varnustems/installers/varnu-stems-9.9.9-linux.sh")->status, 404);

    // An installer placed in the data folder is served as it is.
    fs::create_directories(service.dataDir() / "installers");
    const std::string published(20000, 'i');
    std::ofstream(service.dataDir() / "installers" / "varnu-stems-2.3.0-linux.sh", std::ios::binary) << published;
    EXPECT_EQ(client->Get(pathOf(installer).c_str())->body, published);
    EXPECT_EQ(feedChecksum(client->Get(pathOf(service::updateFeedUrl).c_str())->body), sha256Hex(published));

    // Without the option the feed offers the application's own version.
    TempDir other;
    ServiceProcess plain(other.path() / "data", freePort());
    const auto answer = plain.client()->Get(pathOf(service::updateFeedUrl).c_str());
    EXPECT_NE(answer->body.find("version=\"" + std::string(service::applicationVersion) + "\""), std::string::npos);
}

// The installer address the feed names, as a path of the service.
std::string feedInstallerPath(const std::string& feed) {
    const auto at = feed.find(" url=\"");
    return at == std::string::npos ? std::string() : pathOf(feed.substr(at + 6, feed.find('"', at + 6) - at - 6));
}

// Bytes that differ at every position for another seed, around a few blocks long.
std::string packageBytes(char seed, std::size_t size = 200000) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + (i >> 11));
    return bytes;
}

void writeSettled(const fs::path& file, const std::string& bytes, std::time_t modified) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(UpdateFeed, PublishesAPackageFromTheDataFolderWithTheChecksumOfWhatItServes) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort(), {"--offer-version", "2.3.0"});
    auto client = service.client();
    const std::string feedPath = pathOf(service::updateFeedUrl);
    const std::string scriptPath = feedInstallerPath(client->Get(feedPath.c_str())->body);
    EXPECT_TRUE(scriptPath.ends_with("/installers/varnu-stems-2.3.0-linux.sh")) << scriptPath;

    // The package Debian's tools name for this version, in the data folder's installers/.
    const fs::path installers = service.dataDir() / "installers";
    const std::time_t old = ::time(nullptr) - 600;
    for (const auto& [name, reason] : {std::pair{"varnu-stems_2.2.9_amd64.deb", "another version"},
                                       std::pair{"varnu-stems-2.3.0.deb", "not the package's name"}})
        writeSettled(installers / name, "not offered", old);
    EXPECT_EQ(feedInstallerPath(client->Get(feedPath.c_str())->body), scriptPath);

    const fs::path package = installers / ("varnu-stems_2.3.0_" + packageArchitectureForTests() + ".deb");
    const std::string first = packageBytes('a');
    writeSettled(package, first, old);
    const auto feed = client->Get(feedPath.c_str());
    ASSERT_TRUE(feed);
    const std::string installerPath = feedInstallerPath(feed->body);
    EXPECT_EQ(installerPath, "/tolvane-public/varnustems/installers/" + package.filename().string());
    EXPECT_NE(feed->body.find("<linux version=\"2.3.0\""), std::string::npos) << feed->body;
    const auto served = client->Get(installerPath.c_str());
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->get_header_value("Content-Type"), "application/vnd.debian.binary-package");
    EXPECT_EQ(sha256Hex(served->body), sha256Hex(first)) << "the bytes served";
    EXPECT_EQ(feedChecksum(feed->body), sha256Hex(served->body));
    // The script's address no longer leads anywhere: the feed names one installer.
    EXPECT_EQ(client->Get(scriptPath.c_str())->status, 404);

    // Rewritten at the same size and given another time, replaced by another file with the very
    // same size and time: the feed follows each.
    const std::string second = packageBytes('b');
    writeSettled(package, second, old + 1);
    EXPECT_EQ(feedChecksum(client->Get(feedPath.c_str())->body), sha256Hex(second));
    const std::string third = packageBytes('c');
    writeSettled(installers / "next", third, old + 1);
    fs::rename(installers / "next", package);
    EXPECT_EQ(feedChecksum(client->Get(feedPath.c_str())->body), sha256Hex(third));
    EXPECT_EQ(sha256Hex(client->Get(installerPath.c_str())->body), sha256Hex(third)) << "the bytes served";

    // Gone again: back to the script.
    fs::remove(package);
    EXPECT_EQ(feedInstallerPath(client->Get(feedPath.c_str())->body), scriptPath);
    EXPECT_EQ(client->Get(installerPath.c_str())->status, 404);

    // The address needs no login and every user of the computer reaches it: neither a link (to
    // one of the user's files, say) nor another user's file is published or served.
    writeSettled(temp.path() / "secret", "the user's own file", old);
    fs::create_symlink(temp.path() / "secret", package);
    EXPECT_EQ(feedInstallerPath(client->Get(feedPath.c_str())->body), scriptPath);
    EXPECT_EQ(client->Get(installerPath.c_str())->status, 404);
    if (::geteuid() == 0) {
        fs::remove(package);
        writeSettled(package, packageBytes('e'), old);
        ASSERT_EQ(::chown(package.c_str(), 65534, 65534), 0);
        EXPECT_EQ(feedInstallerPath(client->Get(feedPath.c_str())->body), scriptPath);
        EXPECT_EQ(client->Get(installerPath.c_str())->status, 404);
    }
}

// Run from a build tree, the service offers the package that tree's packaging step made there, so
// that a build publishes its own package with nothing else to do; an installed service never
// looks above its own folder.
TEST(UpdateFeed, PublishesThePackageOfTheBuildTreeItRunsFrom) {
    TempDir temp;
    const std::string name = "varnu-stems_2.3.0_" + packageArchitectureForTests() + ".deb";
    const std::string package = packageBytes('p', 5000);
    for (const bool buildTree : {true, false}) {
        SCOPED_TRACE(buildTree ? "build tree" : "installed tree");
        const fs::path tree = temp.path() / (buildTree ? "build" : "usr");
        const fs::path program = tree / "lib" / "varnu-stems" / "varnu-local-service";
        fs::create_directories(program.parent_path());
        fs::copy_file(VARNU_LOCAL_SERVICE_PATH, program);
        if (buildTree)
            std::ofstream(tree / "CMakeCache.txt") << "# a build tree\n";
        std::ofstream(tree / name, std::ios::binary) << package;
        ServiceProcess service(temp.path() / ("data-" + tree.filename().string()), freePort(),
                               {"--offer-version", "2.3.0"}, program);
        auto client = service.client();
        const std::string feed = client->Get(pathOf(service::updateFeedUrl).c_str())->body;
        if (buildTree) {
            EXPECT_EQ(feedInstallerPath(feed), "/tolvane-public/varnustems/installers/" + name);
            EXPECT_EQ(feedChecksum(feed), sha256Hex(package));
            EXPECT_EQ(sha256Hex(client->Get(feedInstallerPath(feed).c_str())->body), sha256Hex(package))
                << "the bytes served";
        } else {
            EXPECT_TRUE(feedInstallerPath(feed).ends_with("-linux.sh")) << feed;
        }
    }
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

// The collector writes into the user's data folder: other users of the computer and web pages
// (which can send to loopback) are refused, and no body it cannot take reaches the library.
TEST(Analytics, RefusesStrangersWebPagesAndBodiesItCannotTake) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort());
    const std::string hit = "v=1&aip=1&tid=UA-1-1&t=event&cid=3f2a&ec=session&ea=start";
    const std::string head = "POST /batch HTTP/1.1\r\nHost: localhost:" + std::to_string(service.port()) + "\r\n";
    const auto post = [&](const std::string& headers, const std::string& body) {
        return head + headers + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
               body;
    };
    const std::string boundary = "b0";
    const std::string multipart = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"hit\"\r\n\r\n" + hit +
                                  "\r\n--" + boundary + "--\r\n";
    struct Case {
        std::string name;
        std::string bytes;
        int status;
    };
    const std::vector<Case> cases = {
        {"from a web page", post("Origin: https://example.com\r\nContent-Type: text/plain\r\n", hit), 403},
        {"from a page of the service's own origin", post("Origin: " + service.origin() + "\r\n", hit), 403},
        {"multipart form", post("Content-Type: multipart/form-data; boundary=" + boundary + "\r\n", multipart), 400},
        // A chunk-size line that never ends: the library would read it into memory for as long as
        // it comes.
        {"endless chunk-size line", head + "Transfer-Encoding: chunked\r\n\r\n" + std::string(1 << 20, '0'), 411},
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + "4\r\nv=1&\r\n0\r\n\r\n", 411},
    };
    for (const Case& c : cases) {
        const RawAnswer answer = rawExchange(service, c.bytes, false, std::chrono::seconds(5));
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.head.substr(0, 80);
        EXPECT_TRUE(json::parse(answer.body, nullptr, false).contains("error")) << c.name;
    }
    if (::geteuid() == 0) {
        for (const bool mapped : {false, true}) {
            const std::string answer = exchangeAs(service, {65534, mapped}, post("Content-Type: text/plain\r\n", hit));
            EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u)
                << "another user, mapped " << mapped << ": " << answer.substr(0, 80);
        }
    }
    EXPECT_FALSE(fs::exists(service.stateDir() / "analytics" / "batch.log"));
    // The application itself still reaches it.
    EXPECT_EQ(service.client()->Post("/batch", hit, "text/plain")->status, 200);
}

} // namespace
