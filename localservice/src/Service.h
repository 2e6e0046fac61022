#pragma once

// The service's endpoints on the HTTPS server: the checks every request passes first, the routes,
// and the answers of the identity service, the upload storage, the separation API, the update
// feed and the analytics collector.

#include "Analytics.h"
#include "Config.h"
#include "Identity.h"
#include "Installer.h"
#include "Jobs.h"
#include "Storage.h"
#include "TlsServer.h"

#include <httplib.h>

#include <optional>
#include <string>
#include <vector>

namespace localservice {

class Service {
public:
    Service(const Config& config, Identity& identity, Storage& storage, Jobs& jobs, Analytics& analytics);

    // Registers every handler on `server`.
    void install(TlsServer& server);

    enum class Route {
        none,
        health,
        authorize,
        token,
        storageObject,
        upload,
        download,
        drums,
        pitch,
        vocals,
        vocalsV3,
        poll,
        feed,
        testFeed,
        installer,
        batch,
    };

    struct Target {
        Route route = Route::none;
        std::string rawPath;  // still percent-encoded
        std::string rawQuery; // without the "?"
        std::string rest;     // what follows a route's prefix
    };

    // One row per route: where it is, the methods it takes and who answers them. The only place
    // that names the service's paths.
    struct RouteEntry;
    static const std::vector<RouteEntry>& routes();

private:
    using GetHandler = void (Service::*)(const Target&, const httplib::Request&, httplib::Response&);
    using BodyHandler = void (Service::*)(const Target&, const httplib::Request&, httplib::Response&,
                                          const httplib::ContentReader&);

    httplib::Server::HandlerResponse checkRequest(const httplib::Request& req, httplib::Response& res);
    void handleGet(const httplib::Request& req, httplib::Response& res);
    void handleBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void handleError(const httplib::Request& req, httplib::Response& res);
    int expectContinue(const httplib::Request& req, httplib::Response& res);
    void log(const httplib::Request& req, const httplib::Response& res) const;

    // GET handlers.
    void health(const Target& target, const httplib::Request& req, httplib::Response& res);
    void authorize(const Target& target, const httplib::Request& req, httplib::Response& res);
    void storageGet(const Target& target, const httplib::Request& req, httplib::Response& res);
    void download(const Target& target, const httplib::Request& req, httplib::Response& res);
    void pollJob(const Target& target, const httplib::Request& req, httplib::Response& res);
    void updateFeed(const Target& target, const httplib::Request& req, httplib::Response& res);
    void installer(const Target& target, const httplib::Request& req, httplib::Response& res);
    // Handlers of requests that may carry a body.
    void token(const Target& target, const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader);
    void storagePut(const Target& target, const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader);
    void upload(const Target& target, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader);
    void separationRequest(const Target& target, const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader);
    void batch(const Target& target, const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader);

    struct AudioInput {
        std::string key;
        int channels = 0;
        std::uint32_t sampleRate = 0;
    };
    // A "source"-like field: an address of this service's storage that belongs to `user` and
    // names a WAV file the engine can take; otherwise answers 400 (or 413) and returns nullopt.
    // The file is pinned for the job (see Storage::pinInput) and its key added to `inputs`.
    std::optional<AudioInput> audioInput(const std::string& field, const std::string& url, const std::string& user,
                                         std::vector<std::string>& inputs, httplib::Response& res);

    // The package or installer published at this moment (see findInstaller), and the script
    // that is served when there is none.
    PublishedInstaller publishedInstaller() const;
    std::string fallbackInstaller() const;

    const Config& config;
    Identity& identity;
    Storage& storage;
    Jobs& jobs;
    Analytics& analytics;
    const std::filesystem::path buildTree = buildTreeOfProgram();
    DigestCache installerDigests;
};

struct Service::RouteEntry {
    Route route;
    std::string Config::*path; // the path, or with `prefix` the start of the paths, in the configuration
    const char* fixedPath;     // used where `path` is null
    bool prefix;               // what follows the path is the target's `rest`
    const char* methods;       // as the "Allow" header lists them
    GetHandler get;            // GET and HEAD
    BodyHandler body;          // POST and PUT
};

// Where a raw request target leads; nullopt and a reason when the target is malformed (bad
// escapes, "." or ".." segments, empty segments, control characters, encoded slashes).
std::optional<Service::Target> resolveTarget(const Config& config, std::string_view target, std::string& reason);

} // namespace localservice
