#pragma once

// Everything the service is set up with: where it keeps its data, where it listens, the paths and
// identities it answers for (from the application's service constants) and its limits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace localservice {

struct UrlParts {
    std::string scheme; // lower case
    std::string host;   // lower case; an IPv6 address keeps its brackets
    int port = -1;      // -1 when the address names none
    std::string path;   // "" for an origin
};

// An absolute http(s) address without user information, query or fragment; nullopt otherwise.
std::optional<UrlParts> parseUrl(std::string_view url);

bool isLoopbackHost(std::string_view host);

struct Limits {
    std::uint64_t maxUploadBytes = 3072ull << 20;  // two hours of stereo 32-bit float WAV at 44.1 kHz
    std::uint64_t storageQuotaBytes = 20ull << 30; // uploads and results together
    std::size_t maxTargetBytes = 4096;             // request path and query
    std::size_t maxPathBytes = 2048;
    std::size_t maxFormBytes = 16 << 10;
    std::size_t maxFields = 16;
    std::size_t maxFieldBytes = 4096;
    std::size_t maxTokenBodyBytes = 16 << 10;
    std::size_t maxBatchBytes = 16 << 10; // the analytics collector's own limits: 20 hits of 8 KiB, 16 KiB in all
    std::size_t maxHitBytes = 8 << 10;
    std::size_t maxHits = 20;
    std::uint64_t maxAnalyticsFileBytes = 16ull << 20;
    std::size_t maxPendingJobs = 16; // queued and running
    std::size_t maxKeptJobs = 500;
    // Of stereo audio at 44.1 kHz, or the same number of samples. The engine works in blocks, so its
    // memory does not grow with the length; 200 minutes is the most whose float results still fit
    // a WAV file's 4 GiB.
    double maxAudioMinutes = 120.0;
    std::size_t maxPendingCodes = 256;
    std::size_t maxUploadTickets = 64;
    std::size_t maxDownloadTickets = 256;
    std::chrono::seconds codeLifetime{60};
    std::chrono::seconds tokenLifetime{3600};
    std::chrono::seconds ticketLifetime{600};
    int keepDays = 30;
};

struct Config {
    std::filesystem::path dataDir;  // shared by the instances: the certificate and the identity
    std::filesystem::path stateDir; // this port's storage, jobs and analytics
    int port = 0;
    std::string origin; // "https://localhost:<port>": the base of every address the service hands out

    std::string authorizePath;
    std::string tokenPath;
    std::string storagePath; // no trailing slash, e.g. "/storage/v1"
    std::string drumsPath;
    std::string pitchPath;
    std::string vocalsPath;
    std::string vocalsPathV3;
    std::string feedPath;
    std::string testFeedPath;
    std::string installerPrefix;
    std::string jobsPrefix = "/api/jobs/";
    std::string uploadsPrefix = "/storage/uploads/";
    std::string downloadsPrefix = "/storage/downloads/";

    std::string issuer;
    std::string audience;
    std::string clientId;
    std::string redirectUri;
    std::set<std::string> scopes;
    std::string applicationVersion;
    std::string offerVersion; // the version the update feed offers

    int workers = 1;
    bool quiet = false;
    Limits limits;
};

// The release API address's port when it names a loopback host, else 47821.
int defaultPort();
// $XDG_DATA_HOME/VarnuStems/local-service (~/.local/share when the variable is unset or relative).
std::filesystem::path defaultDataDir();

// The origin of the addresses handed out in answer to the request this thread handles: the loopback
// name the client used to reach this port ("https://127.0.0.1:<port>" for a client that asked for
// 127.0.0.1), so that the client finds the service's addresses on the origin it trusts with its
// token; config.origin outside a request.
std::string answerOrigin(const Config& config);

// Sets the origin for the request this thread is about to handle (every request sets it before its
// handler runs); the Host header must have been checked to be one of this port's loopback names.
void setAnswerOrigin(std::string origin);

// Fills in the paths and identities from the application's service constants for a service on
// `port` (the testing storage path when `port` is the testing API's).
void applyServiceConstants(Config& config);

} // namespace localservice
