/*
 * Runs a real TLS server inside the test process and builds unsigned tokens for tests. The
 * constructor publishes the certificate, binds a port and starts a listening thread; requests
 * matching its routes then go through dispatch, which records them and passes them to the current
 * handler. Tests read the record and swap the handler from their own thread, so both are shared
 * under one mutex.
 */
#include "TestHttpsServer.h"

#include "TestEnvironment.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace {

EVP_PKEY* makeKey() {
    return EVP_RSA_gen(2048);
}

X509* makeCertificate(EVP_PKEY* key) {
    X509* certificate = X509_new();
    // The value 2 means X.509 version 3, which extensions require.
    X509_set_version(certificate, 2);
    // The + 1 keeps the serial above zero even when rand() returns 0.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), static_cast<long>(std::rand() & 0x7fffffff) + 1);
    // Starting an hour in the past tolerates small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        // X509_add_ext stores a copy, so the extension made here must still be freed.
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers every field set above.
    X509_sign(certificate, key, EVP_sha256());
    return certificate;
}

std::string pemOf(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO and has no terminating zero, so it is copied by size before
    // BIO_free.
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
}

} // namespace

TestHttpsServer::TestHttpsServer() {
    const juce::File dataHome = testenv::root().getChildFile("data");
    ::setenv("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
    const juce::File tls = dataHome.getChildFile("VarnuStems/local-service/tls");
    tls.createDirectory();

    // One key and certificate for every server of the process: the client trusts one certificate
    // file for loopback hosts, so servers on two ports (a service and another origin) must share it.
    static EVP_PKEY* const key = makeKey();
    static X509* const certificate = makeCertificate(key);
    tls.getChildFile("cert.pem").replaceWithText(pemOf(certificate));
    server = std::make_unique<httplib::SSLServer>(certificate, key);
    if (!server->is_valid())
        throw std::runtime_error("test server cannot start");

    auto route = [this](const httplib::Request& request, httplib::Response& response) { dispatch(request, response); };
    server->Get(".*", route);
    server->Put(".*", route);
    server->Post(".*", route);
    server->Delete(".*", route);
    // One request per connection, so no idle keep-alive connection lingers when the server stops.
    server->set_keep_alive_max_count(1);
    // Binding before the thread starts means the system-chosen port is known by the time url() can
    // be called.
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TestHttpsServer::~TestHttpsServer() {
    // Stopping makes listen_after_bind return; the join then ensures the thread no longer uses the
    // members when they are destroyed.
    server->stop();
    thread.join();
}

void TestHttpsServer::setHandler(Handler newHandler) {
    const std::lock_guard<std::mutex> guard(lock);
    handler = std::move(newHandler);
}

std::string TestHttpsServer::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port) + path;
}

std::vector<TestHttpsServer::Seen> TestHttpsServer::requests() const {
    const std::lock_guard<std::mutex> guard(lock);
    return seen;
}

void TestHttpsServer::clearRequests() {
    const std::lock_guard<std::mutex> guard(lock);
    seen.clear();
}

void TestHttpsServer::dispatch(const httplib::Request& request, httplib::Response& response) {
    Seen record;
    record.method = request.method;
    record.path = request.path;
    record.body = request.body;
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        // Taking unsigned char matters: std::tolower is undefined for negative char values.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        record.headers.emplace(lower, value);
    }
    for (const auto& [name, value] : request.params)
        record.params[name] = value;
    Handler current;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Recording before the handler runs lets a test that has its response find the request in
        // requests(). The handler is copied and called after the lock is released, so it may
        // itself call requests() or setHandler() without deadlock.
        seen.push_back(record);
        current = handler;
    }
    if (current)
        current(request, response);
    else
        response.status = 404;
}

namespace testjwt {

juce::String make(const juce::String& payloadJson) {
    // Converts to unpadded base64url: "{}" encodes to "e30=" and becomes "e30".
    auto part = [](const juce::String& text) {
        const std::string bytes = text.toStdString();
        return juce::Base64::toBase64(bytes.data(), bytes.size())
            .replace("+", "-")
            .replace("/", "_")
            .removeCharacters("=");
    };
    return part("{\"alg\":\"none\",\"typ\":\"JWT\"}") + "." + part(payloadJson) + ".c2lnbmF0dXJl";
}

// The sub text is inserted unescaped, so it must not contain quotes or backslashes. For "u1" and
// 100 the payload is {"sub":"u1","exp":100,"aud":"x"}.
juce::String forUser(const juce::String& sub, juce::int64 exp) {
    return make("{\"sub\":\"" + sub + "\",\"exp\":" + juce::String(exp) + ",\"aud\":\"x\"}");
}

} // namespace testjwt
