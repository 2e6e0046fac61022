#pragma once

// Helpers for the tests that run the real varnu-local-service program: starting and stopping it
// with a private data folder, HTTPS clients that trust only its own certificate, logging in,
// uploading, separating and downloading through its paths, and raw TLS exchanges for requests no
// well-behaved client would send.

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lstest {

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return dir; }

private:
    std::filesystem::path dir;
};

// A loopback port nobody listens on at the moment.
int freePort();

class ServiceProcess {
public:
    // Starts the service on `port` with `dataDir` and waits until it listens; `program` replaces
    // the built one (a copy of it placed elsewhere).
    ServiceProcess(const std::filesystem::path& dataDir, int port, std::vector<std::string> extraArguments = {},
                   const std::filesystem::path& program = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    int port() const { return listenPort; }
    std::string origin() const { return "https://localhost:" + std::to_string(listenPort); }
    std::filesystem::path certificate() const { return data / "tls" / "cert.pem"; }
    std::filesystem::path stateDir() const { return data / "ports" / std::to_string(listenPort); }
    const std::filesystem::path& dataDir() const { return data; }

    bool running();
    pid_t processId() const { return pid; }
    // Open file descriptors of the service process.
    std::size_t openFiles() const;
    // SIGTERM, then waits up to `timeout`; the exit status, or -1 when it had to be killed.
    int terminate(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    std::string standardOutput() const;

    // A client that verifies the service's certificate and host name.
    std::unique_ptr<httplib::SSLClient> client(const std::string& host = "localhost") const;

private:
    std::filesystem::path data;
    std::filesystem::path out;
    int listenPort = 0;
    pid_t pid = -1;
};

// The path of an absolute address of the service ("https://localhost:1234/a/b" -> "/a/b").
std::string pathOf(const std::string& url);

struct Pkce {
    std::string verifier;
    std::string challenge;
};
Pkce makePkce();

// The authorize query the application sends, with `overrides` replacing or adding parameters
// (an empty value removes one).
std::string authorizeTarget(const Pkce& pkce, const std::vector<std::pair<std::string, std::string>>& overrides = {});

// The code in a redirect to the application ("varnustems://auth/callback?code=...&state=...").
std::string queryValue(const std::string& url, const std::string& name);

// The token request body the application sends.
nlohmann::json tokenRequest(const Pkce& pkce, const std::string& code);

// authorize + token: an access token of the local user.
std::string login(const ServiceProcess& service);

// The claims of a JSON Web Token (no signature check).
nlohmann::json claimsOf(const std::string& token);

// A token signed with `key` (HS256) over `claims`, or with another header.
std::string signToken(const nlohmann::json& header, const nlohmann::json& claims, const std::string& key);

httplib::Headers bearer(const std::string& token);

// The user's storage folder as the application escapes it.
std::string userFolder(const std::string& token);

// Uploads `body` as `name` through the location request and the one-time address; the storage
// address of the file. Fails the current test when a step answers something else.
std::string upload(const ServiceProcess& service, const std::string& token, const std::string& name,
                   const std::string& body);

// Posts a form to a separation path; the answer.
httplib::Result postForm(const ServiceProcess& service, const std::string& token, const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& fields,
                         const std::string& host = "localhost");

struct JobOutcome {
    nlohmann::json last;              // the final poll answer
    std::string drumlessWhileRunning; // "drumless_mix" of a running answer, as the client takes it
    std::vector<int> progress;        // every "progress" seen
};

// Polls a poll address until "Success" or "Failed" (at most `timeout`).
JobOutcome pollUntilDone(const ServiceProcess& service, const std::string& token, const std::string& pollUrl,
                         std::chrono::seconds timeout = std::chrono::seconds(120));

// A result address -> 302 -> the one-time address -> the body. Fails the test on any other
// answer.
std::string download(const ServiceProcess& service, const std::string& token, const std::string& address);

// A short synthetic stereo song: a gliding harmonic voice, drum hits and a bass line, 16-bit PCM.
std::string makeSong(double seconds, int sampleRate = 44100);

struct Wav {
    int format = 0; // 1 PCM, 3 float
    int channels = 0;
    int sampleRate = 0;
    int bits = 0;
    std::vector<std::vector<float>> samples;
    std::size_t frames() const { return samples.empty() ? 0 : samples.front().size(); }
};
// Parses a canonical WAV file (PCM 16 or float 32); nullopt otherwise.
std::optional<Wav> parseWav(const std::string& bytes);

std::string readFile(const std::filesystem::path& path);

struct RawAnswer {
    int status = 0; // 0 when no status line came back
    std::string head;
    std::string body;
};

// The "Location" of the answer to GET `target`, exactly as sent (the HTTP client library of the
// tests percent-decodes header values).
std::string rawLocation(const ServiceProcess& service, const std::string& target);

// Sends `bytes` over a fresh TLS connection (verifying the service's certificate), optionally
// ends the sending side with a TLS close_notify, and reads one answer.
RawAnswer rawExchange(const ServiceProcess& service, const std::string& bytes, bool closeSending = false,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15));

// How a client reaches the service: as which user of the computer (0 keeps the test's own user;
// another one needs the tests to run as root), and over an IPv4 socket or an IPv6 socket
// connected to ::ffff:127.0.0.1.
struct Peer {
    uid_t uid = 0;
    bool mappedIpv6 = false;
};

// Sends `request` (which should ask for "Connection: close") over a fresh TLS connection from a
// child process running as `peer`, and returns everything that came back (empty when the
// connection failed). The child does not check the certificate: another user cannot read it.
std::string exchangeAs(const ServiceProcess& service, Peer peer, const std::string& request);

// A connected TCP socket to the service, as `peer` describes it; -1 on failure. Call it in a
// process that already runs as that user.
int connectTo(int port, bool mappedIpv6);

// A TLS connection of this process to the service, held open for a test to write to at its own
// pace (the certificate is not checked). Closed when it goes.
class TlsConnection {
public:
    explicit TlsConnection(int port);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // Whether the handshake went through.
    bool connected() const { return handshakeDone; }
    SSL* ssl() const { return session; }
    int fd() const { return socket; }

private:
    SSL_CTX* context = nullptr;
    SSL* session = nullptr;
    int socket = -1;
    bool handshakeDone = false;
};

} // namespace lstest
