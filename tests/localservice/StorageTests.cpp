// The upload storage (location request, one-time upload and download addresses, per-user folders,
// limits) and the service's files: a private data folder and a certificate for both loopback names.

#include "ServiceTestSupport.h"

#include <service/ServiceConfig.h>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace lstest;
using nlohmann::json;
namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

std::string rawRequest(const ServiceProcess& service, const std::string& method, const std::string& target,
                       const std::string& headers, const std::string& body = {}) {
    return method + " " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(service.port()) + "\r\n" + headers +
           "\r\n" + body;
}

TEST(Storage, UploadAndDownloadGoThroughOneTimeAddresses) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort());
    const std::string token = login(service);
    const std::string song = makeSong(0.5);

    const std::string address = upload(service, token, "Mon Chant é #1.wav", song);
    ASSERT_FALSE(address.empty());
    EXPECT_EQ(address, service.origin() + "/storage/v1/" + userFolder(token) + "/Mon%20Chant%20%C3%A9%20%231.wav");
    EXPECT_EQ(download(service, token, address), song);

    // Stored privately, under the user's folder.
    const fs::path uploads = service.stateDir() / "uploads";
    ASSERT_EQ(std::distance(fs::directory_iterator(uploads), fs::directory_iterator()), 1);
    const fs::path stored = fs::directory_iterator(uploads)->path() / "Mon Chant é #1.wav";
    EXPECT_EQ(readFile(stored), song);
    EXPECT_EQ(modeOf(stored), 0600u);

    // A second upload under the same name replaces the file.
    const std::string other = makeSong(0.25);
    EXPECT_EQ(upload(service, token, "Mon Chant é #1.wav", other), address);
    EXPECT_EQ(download(service, token, address), other);

    // One-time addresses work once.
    auto client = service.client();
    const auto location = client->Put(pathOf(address).c_str(), bearer(token), "", "");
    ASSERT_EQ(location->status, 307);
    const std::string uploadPath = pathOf(location->get_header_value("Location"));
    EXPECT_EQ(client->Put(uploadPath.c_str(), song, "audio/wav")->status, 200);
    const auto reused = client->Put(uploadPath.c_str(), other, "audio/wav");
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->status, 404);
    const auto redirect = client->Get(pathOf(address).c_str(), bearer(token));
    ASSERT_EQ(redirect->status, 302);
    const std::string downloadPath = pathOf(redirect->get_header_value("Location"));
    EXPECT_EQ(client->Get(downloadPath.c_str())->body, song);
    const auto again = client->Get(downloadPath.c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
    EXPECT_TRUE(json::parse(again->body).contains("error"));
}

TEST(Storage, RefusesWithoutTokenOtherUsersFoldersAndBodiesOverTheLimit) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort(), {"--max-upload-mb", "1"});
    const std::string token = login(service);
    const std::string own = "/storage/v1/" + userFolder(token) + "/song.wav";
    const std::string foreign = "/storage/v1/local%7C0123456789abcdef01234567/song.wav";
    auto client = service.client();

    const auto noToken = client->Put(own.c_str(), "", "");
    ASSERT_TRUE(noToken);
    EXPECT_EQ(noToken->status, 401);
    EXPECT_EQ(client->Get(own.c_str())->status, 401);
    EXPECT_EQ(client->Put(foreign.c_str(), bearer(token), "", "")->status, 403);
    EXPECT_EQ(client->Get(foreign.c_str(), bearer(token))->status, 403);
    EXPECT_EQ(client->Get(own.c_str(), bearer(token))->status, 404);
    for (const char* name : {"%2E%2E", "a%2Fb", "a%00b", ".", "a%0Ab"})
        EXPECT_EQ(client->Put(("/storage/v1/" + userFolder(token) + "/" + name).c_str(), bearer(token), "", "")->status,
                  400)
            << name;

    const auto uploadPath = [&] {
        const auto location = client->Put(own.c_str(), bearer(token), "", "");
        return location && location->status == 307 ? pathOf(location->get_header_value("Location")) : std::string();
    };
    const std::string overLimit = std::to_string(2 << 20);
    // A Content-Length over the limit is refused before the body is read...
    RawAnswer answer =
        rawExchange(service, rawRequest(service, "PUT", uploadPath(), "Content-Length: " + overLimit + "\r\n"));
    EXPECT_EQ(answer.status, 413) << answer.head;
    EXPECT_TRUE(json::parse(answer.body, nullptr, false).contains("error"));
    // ... also when the client waits for "100 Continue" first ...
    answer = rawExchange(service, rawRequest(service, "PUT", uploadPath(),
                                             "Content-Length: " + overLimit + "\r\nExpect: 100-continue\r\n"));
    EXPECT_EQ(answer.status, 413) << answer.head;
    // ... and a chunked body before any of it is read: an upload needs its length.
    std::string chunks;
    for (int i = 0; i < 24; ++i)
        chunks += "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    answer = rawExchange(service, rawRequest(service, "PUT", uploadPath(), "Transfer-Encoding: chunked\r\n", chunks));
    EXPECT_EQ(answer.status, 411) << answer.head;
    // Nothing of them was kept, and a body within the limit still goes in.
    EXPECT_TRUE(fs::is_empty(service.stateDir() / "tmp"));
    EXPECT_FALSE(upload(service, token, "song.wav", std::string(900 << 10, 'a')).empty());
}

// Uploads running side by side each reserve their announced length, so that together they cannot
// pass the quota check and overrun it.
TEST(Storage, UploadsInProgressCountAgainstTheQuota) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort(), {"--storage-quota-gb", "1"});
    const std::string token = login(service);
    auto client = service.client();
    const auto uploadPath = [&](const std::string& name) {
        const auto location =
            client->Put(("/storage/v1/" + userFolder(token) + "/" + name).c_str(), bearer(token), "", "");
        return location && location->status == 307 ? pathOf(location->get_header_value("Location")) : std::string();
    };
    const std::string length = "Content-Length: " + std::to_string(600ll << 20) + "\r\n";
    // The first upload announces 600 MiB and sends its first bytes ...
    {
        const TlsConnection connection(service.port());
        ASSERT_TRUE(connection.connected());
        SSL* ssl = connection.ssl();
        const std::string first = rawRequest(service, "PUT", uploadPath("a.wav"), length) + std::string(4096, 'a');
        ASSERT_GT(SSL_write(ssl, first.data(), static_cast<int>(first.size())), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // ... and a second one of 600 MiB no longer fits under 1 GiB.
        const RawAnswer second = rawExchange(service, rawRequest(service, "PUT", uploadPath("b.wav"), length), false,
                                             std::chrono::seconds(5));
        EXPECT_EQ(second.status, 413) << second.head;
        EXPECT_NE(second.body.find("storage_full"), std::string::npos) << second.body;
    }
    // Once the first has ended, its reservation is given back.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const RawAnswer third =
        rawExchange(service, rawRequest(service, "PUT", uploadPath("c.wav"), "Content-Length: 4\r\n", "abcd"), false,
                    std::chrono::seconds(5));
    EXPECT_EQ(third.status, 200) << third.head;
}

TEST(Storage, DataFolderIsPrivateAndTheCertificateServesBothLoopbackNames) {
    TempDir temp;
    const int port = freePort();
    std::string certificate;
    {
        ServiceProcess service(temp.path() / "data", port);
        const fs::path data = service.dataDir();
        EXPECT_EQ(modeOf(data), 0700u);
        EXPECT_EQ(modeOf(data / "tls"), 0700u);
        EXPECT_EQ(modeOf(data / "tls" / "key.pem"), 0600u);
        EXPECT_EQ(modeOf(data / "identity"), 0700u);
        EXPECT_EQ(modeOf(data / "identity" / "signing-key"), 0600u);
        EXPECT_EQ(modeOf(service.stateDir()), 0700u);
        certificate = readFile(service.certificate());
        EXPECT_NE(certificate.find("BEGIN CERTIFICATE"), std::string::npos);

        // Where the certificate is, for the application's HTTP layer.
        EXPECT_NE(service.standardOutput().find("certificate " + service.certificate().string()), std::string::npos);
        const json description = json::parse(readFile(service.stateDir() / "service.json"));
        EXPECT_EQ(description.at("certificate"), service.certificate().string());
        EXPECT_EQ(description.at("origin"), service.origin());

        for (const char* host : {"localhost", "127.0.0.1"}) {
            const auto health = service.client(host)->Get("/health");
            ASSERT_TRUE(health) << host << ": " << httplib::to_string(health.error());
            EXPECT_EQ(health->status, 200);
        }
        // Without its certificate the service is not trusted.
        httplib::SSLClient untrusting("localhost", port);
        untrusting.enable_server_certificate_verification(true);
        untrusting.set_ca_cert_path(temp.path() / "no-such-file.pem");
        EXPECT_FALSE(untrusting.Get("/health"));

        EXPECT_EQ(service.terminate(), 0);
        EXPECT_FALSE(fs::exists(service.stateDir() / "service.json"));
    }
    // A restart keeps the identity: the same certificate.
    ServiceProcess again(temp.path() / "data", port);
    EXPECT_EQ(readFile(again.certificate()), certificate);
}

} // namespace
