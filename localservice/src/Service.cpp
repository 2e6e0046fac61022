/*
 * Answers the requests of a service on localhost: it checks each one, finds its route and hands it
 * to the part that does the work. The table in routes() drives this, and resolveTarget turns a raw
 * request target into one of its rows. checkRequest runs first and refuses what no handler should
 * see; handleGet or handleBody then resolves the target again and calls the row's member function.
 * Handlers authenticate where the route needs it, check limits and ownership, and leave tokens,
 * files, jobs and hits to identity, storage, jobs and analytics. A separation pins its input
 * files, submits a job and answers with the address that pollJob serves.
 */
#include "Service.h"

#include "Http.h"
#include "Util.h"
#include "Wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace localservice {

namespace {

using HandlerResponse = httplib::Server::HandlerResponse;
using Route = Service::Route;

// Exactly 32 lowercase hexadecimal digits; uppercase fails. pollJob tests an id with it before
// asking the jobs, so other text from a request path never gets that far.
bool isHexId(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// 43 base64url characters carry 43 * 6 = 258 bits, enough for 32 bytes with two bits over. This
// tests the form only; whether the ticket is known is for the storage to say.
bool isTicket(std::string_view text) {
    return text.size() == 43 && base64UrlDecode(text).has_value();
}

// A Transfer-Encoding counts as a body whatever its length. The -2 that contentLength gives for a
// malformed header is not above 0 and counts as no body, so checkRequest tests for it separately.
bool hasBody(const httplib::Request& req) {
    return req.has_header("Transfer-Encoding") || contentLength(req) > 0;
}

// Returns the first row of the route. Route::health has two rows, which differ only in their path,
// so the first speaks for both. Route::none has no row and gives nullptr, which callers must test.
// The pointer stays valid because the table is static.
const Service::RouteEntry* entryOf(Route route) {
    for (const Service::RouteEntry& entry : Service::routes())
        if (entry.route == route)
            return &entry;
    return nullptr;
}

// An empty list for a route without a row, which makes methodAllowed refuse every method there.
const char* allowedMethods(Route route) {
    const Service::RouteEntry* entry = entryOf(route);
    return entry != nullptr ? entry->methods : "";
}

// Compares whole names between the separators, so a part of a name does not match. For "GET, HEAD"
// and the method HEAD, the first round compares "GET" (0 to 3), the second starts at 5 and
// compares "HEAD".
bool methodAllowed(Route route, const std::string& method) {
    const std::string allowed = allowedMethods(route);
    std::size_t start = 0;
    while (start < allowed.size()) {
        // The last name has no separator after it: find gives npos, which is cut to the length of
        // the list.
        const std::size_t end = std::min(allowed.find(", ", start), allowed.size());
        if (allowed.compare(start, end - start, method) == 0)
            return true;
        // Steps over the comma and the space, so the table must separate names by exactly these
        // two characters. After the last name this lands beyond the end and stops the loop.
        start = end + 2;
    }
    return false;
}

// Only these six spellings count; "TRUE" or an empty value gives nullopt, so that a caller can
// tell a malformed flag from a false one.
std::optional<bool> parseFlag(const std::string& text) {
    if (text == "True" || text == "true" || text == "1")
        return true;
    if (text == "False" || text == "false" || text == "0")
        return false;
    return std::nullopt;
}

// Works in one pass over the input, so the ampersand of an entity it has just written is not
// escaped again. An apostrophe stays as it is: attributes built from the result must stand in
// double quotes, as in updateFeed.
std::string xmlEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Only a plain file of the service's own user (see findInstaller), checked again on what was opened.
void serveFile(const std::filesystem::path& file, const std::string& contentType, httplib::Response& res) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The checks
    // that follow use the open descriptor, not the path, so they hold for the very file that is
    // sent even if the path is replaced meanwhile.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        // The open may have succeeded and a later check failed; the descriptor is closed here
        // because no response has taken it over yet.
        if (fd >= 0)
            ::close(fd);
        sendError(res, 404, "not_found", "No such file.");
        return;
    }
    res.status = 200;
    // From here the response owns the descriptor: the last lambda closes it when the library is
    // done with the content, whether or not the transfer succeeded. The length promised to the
    // client is the size found by fstat.
    res.set_content_provider(
        static_cast<std::size_t>(info.st_size), contentType,
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char buffer[65536];
            // Sends at most 64 KiB per call; the library calls again with a higher offset until
            // the length is reached. pread takes its own offset, so no file position has to be
            // kept. If the file has become shorter, n is 0 and the false result ends the transfer
            // instead of repeating without progress.
            const ssize_t n = ::pread(fd, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
            return n > 0 && sink.write(buffer, static_cast<std::size_t>(n));
        },
        [fd](bool) { ::close(fd); });
}

} // namespace

// Splits a raw target into path and query, checks both and finds the route. nullopt means a
// malformed target, with the cause in reason; a well-formed path that no row matches still returns
// a Target, and checkRequest answers it with 404. The handlers call this again, so the result must
// depend on nothing but config and target.
std::optional<Service::Target> resolveTarget(const Config& config, std::string_view target, std::string& reason) {
    if (target.empty() || target.front() != '/') {
        reason = "The request target must be a path.";
        return std::nullopt;
    }
    for (const char c : target) {
        const auto u = static_cast<unsigned char>(c);
        // Only visible ASCII passes, which keeps spaces, control characters and raw UTF-8 bytes
        // out of everything below.
        if (u <= 0x20 || u >= 0x7f || c == '#' || c == '\\') {
            reason = "The request target holds characters that must be percent-encoded.";
            return std::nullopt;
        }
    }
    Service::Target result;
    const std::size_t question = target.find('?');
    // The query is decoded only to see that it can be; what is kept is the raw text, so that an
    // encoded "&" or "=" is still distinct when authorize splits it into fields.
    if (question != std::string_view::npos && !percentDecode(target.substr(question + 1))) {
        reason = "The query has a malformed percent-encoding.";
        return std::nullopt;
    }
    // Without a "?" the position is npos, and substr takes the whole target.
    result.rawPath = std::string(target.substr(0, question));
    if (question != std::string_view::npos)
        result.rawQuery = std::string(target.substr(question + 1));

    // A view into result.rawPath, which must not change while path and the pieces cut from it are
    // in use.
    const std::string_view path = result.rawPath;
    // Starts after the leading slash and goes on while start equals the size, so that the empty
    // piece after a trailing slash is also seen. In "/a/" the pieces are "a" and a last, empty
    // one, which is allowed; in "/a//b" the empty piece at 3 is not the last and is refused.
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        const bool last = end == path.size();
        if (segment.empty() && !last) {
            reason = "The request path has an empty segment.";
            return std::nullopt;
        }
        const auto decoded = percentDecode(segment);
        if (!decoded) {
            reason = "The request path has a malformed percent-encoding.";
            return std::nullopt;
        }
        // Compared after decoding, so "%2e%2e" is refused like "..".
        if (*decoded == "." || *decoded == "..") {
            reason = "The request path may not hold \".\" or \"..\" segments.";
            return std::nullopt;
        }
        // The length 3 is needed: without it the view would end before the null character and not
        // search for it. A slash found here can only have come from "%2F", since the raw path was
        // split at its slashes.
        if (decoded->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
            reason = "The request path may not hold encoded slashes or null characters.";
            return std::nullopt;
        }
        start = end + 1;
    }

    // Compares the raw path, not the decoded one: "/%68ealth" passes the checks above but matches
    // no row. The first row that fits wins.
    for (const Service::RouteEntry& entry : Service::routes()) {
        // A row names its path either through a member of Config, read here from the current
        // configuration, or as a fixed text.
        const std::string_view place = entry.path != nullptr ? std::string_view(config.*entry.path) : entry.fixedPath;
        if (!entry.prefix ? path != place : !startsWith(path, place))
            continue;
        const std::string_view rest = path.substr(place.size());
        // A storage object's path goes on with "/<user>/<name>": "/storage/v1x" is nothing.
        if (entry.route == Route::storageObject && !startsWith(rest, "/"))
            continue;
        // For a prefix row, rest is what follows the prefix, still percent-encoded; an exact row
        // has nothing to pass on.
        result.route = entry.route;
        if (entry.prefix)
            result.rest = std::string(rest);
        break;
    }
    return result;
}

Service::Service(const Config& config, Identity& identity, Storage& storage, Jobs& jobs, Analytics& analytics)
    : config(config), identity(identity), storage(storage), jobs(jobs), analytics(analytics) {}

// Each row holds the route, its path (a Config member or a fixed text, the other being null),
// whether that is a prefix, the methods, and the handlers without and with a body. The methods are
// both tested by methodAllowed and sent as the Allow header, so they must agree with the handlers:
// a method listed without its handler ends in the 405 of handleGet or handleBody.
const std::vector<Service::RouteEntry>& Service::routes() {
    // Exact paths first, then the prefixes; no path of one row starts another's.
    static const std::vector<RouteEntry> table{
        {Route::health, nullptr, "/", false, "GET, HEAD", &Service::health, nullptr},
        {Route::health, nullptr, "/health", false, "GET, HEAD", &Service::health, nullptr},
        {Route::authorize, &Config::authorizePath, nullptr, false, "GET", &Service::authorize, nullptr},
        {Route::token, &Config::tokenPath, nullptr, false, "POST", nullptr, &Service::token},
        {Route::drums, &Config::drumsPath, nullptr, false, "POST", nullptr, &Service::separationRequest},
        {Route::pitch, &Config::pitchPath, nullptr, false, "POST", nullptr, &Service::separationRequest},
        {Route::vocals, &Config::vocalsPath, nullptr, false, "POST", nullptr, &Service::separationRequest},
        {Route::vocalsV3, &Config::vocalsPathV3, nullptr, false, "POST", nullptr, &Service::separationRequest},
        {Route::feed, &Config::feedPath, nullptr, false, "GET, HEAD", &Service::updateFeed, nullptr},
        {Route::testFeed, &Config::testFeedPath, nullptr, false, "GET, HEAD", &Service::updateFeed, nullptr},
        {Route::batch, nullptr, "/batch", false, "POST", nullptr, &Service::batch},
        {Route::poll, &Config::jobsPrefix, nullptr, true, "GET", &Service::pollJob, nullptr},
        {Route::upload, &Config::uploadsPrefix, nullptr, true, "PUT", nullptr, &Service::upload},
        {Route::download, &Config::downloadsPrefix, nullptr, true, "GET", &Service::download, nullptr},
        {Route::installer, &Config::installerPrefix, nullptr, true, "GET, HEAD", &Service::installer, nullptr},
        {Route::storageObject, &Config::storagePath, nullptr, true, "GET, PUT", &Service::storageGet,
         &Service::storagePut},
    };
    return table;
}

// Every callback except the exception handler captures this, so the Service must outlive the
// server's use of them. The library gets no paths of its own to match: one pattern takes
// everything, and routes() decides.
void Service::install(TlsServer& server) {
    server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return checkRequest(req, res); });
    // Every body is read by our own handlers, which count what they read: the library's own
    // reading would take a chunked body of any size into memory.
    const auto body = [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) { handleBody(req, res, reader); };
    // Every path, also one whose decoded form holds a line feed ("." stops at one).
    const std::string anyPath = "[\\s\\S]*";
    // The library sends HEAD requests through the Get handlers as well, so handleGet serves both.
    server.Get(anyPath, [this](const httplib::Request& req, httplib::Response& res) { handleGet(req, res); });
    server.Post(anyPath, body);
    server.Put(anyPath, body);
    server.Patch(anyPath, body);
    server.Delete(anyPath, body);
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
            handleError(req, res);
            return HandlerResponse::Handled;
        }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        // Drops headers that the failed handler had already set, which would describe an answer
        // that is not coming. The exception's text stays out of the answer.
        res.headers.clear();
        refuse(res, 500, "server_error", "The request failed inside the service.");
    });
    server.set_expect_100_continue_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return expectContinue(req, res); });
    // The library refuses a larger Content-Length before any handler reads; the handlers count
    // what they read and apply each endpoint's own, smaller limit.
    server.set_payload_max_length(config.limits.maxUploadBytes);
    server.set_logger([this](const httplib::Request& req, const httplib::Response& res) { log(req, res); });
}

// Runs before the library picks a handler. Handled ends the request with the answer written here;
// Unhandled lets it go on. The order matters: the host is settled before any address is built from
// it, the target's length before it is parsed, and the route before its methods.
HandlerResponse Service::checkRequest(const httplib::Request& req, httplib::Response& res) {
    // POST and PUT count as having a body even when no header announces one. Such requests are
    // answered through refuse, as elsewhere in this code when a body may still lie unread on the
    // connection.
    const bool body = hasBody(req) || req.method == "POST" || req.method == "PUT";
    const auto reject = [&](int status, std::string_view error, std::string_view description) {
        if (body)
            refuse(res, status, error, description);
        else
            sendError(res, status, error, description);
        return HandlerResponse::Handled;
    };

    if (const ConnectionState* connection = currentConnection();
        connection != nullptr && !connection->malformed.empty())
        return reject(400, "bad_request", connection->malformed);

    // Only the loopback names of this port: a page of another site that has rebound its own name
    // to 127.0.0.1 reaches the port, but not with our name.
    if (req.get_header_value_count("Host") != 1)
        return reject(400, "invalid_host", "The request needs exactly one Host header.");
    // Host names do not depend on case, so the comparison is made in lowercase. The port must be
    // there: with port 8443, "LOCALHOST:8443" passes and "localhost" alone does not.
    const std::string host = toLower(req.get_header_value("Host"));
    const std::string port = ":" + std::to_string(config.port);
    if (host != "localhost" + port && host != "127.0.0.1" + port && host != "[::1]" + port)
        return reject(400, "invalid_host", "This service answers for localhost only.");
    // Addresses in later answers are built on answerOrigin, so the origin is set only once the
    // host is known to be one of the three names above.
    setAnswerOrigin("https://" + host);

    // The library matches paths with std::regex, whose matching recurses once per character:
    // paths stay short enough for any thread's stack.
    if (req.target.size() > config.limits.maxTargetBytes ||
        std::min(req.target.find('?'), req.target.size()) > config.limits.maxPathBytes ||
        req.path.size() > config.limits.maxPathBytes)
        return reject(414, "uri_too_long", "The request target is too long.");
    std::string reason;
    // Resolved here for the checks only; the handler gets just the request and resolves it again.
    const auto target = resolveTarget(config, req.target, reason);
    if (!target)
        return reject(400, "invalid_path", reason);
    // Tested before the route, so a DELETE of an unknown path gets 405 and a GET of the same path
    // 404.
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST" && req.method != "PUT")
        return reject(405, "method_not_allowed", "The method " + req.method + " is not supported.");
    if (target->route == Route::none)
        return reject(404, "not_found", "Nothing is here.");
    if (!methodAllowed(target->route, req.method)) {
        res.set_header("Allow", allowedMethods(target->route));
        return reject(405, "method_not_allowed", "Use " + std::string(allowedMethods(target->route)) + " here.");
    }

    if (req.has_header("Content-Encoding") && toLower(req.get_header_value("Content-Encoding")) != "identity")
        return reject(415, "unsupported_media_type", "Compressed request bodies are not accepted.");
    const long long length = contentLength(req);
    // Needs its own test: -2 is negative, so hasBody would take the request for one without a
    // body.
    if (length == -2)
        return reject(400, "bad_request", "The Content-Length is malformed or repeated.");
    // No route needs a chunked body (the application sends every body with its length), and the
    // library would read a chunk-size line of any length into memory: refused before it reads.
    if (req.has_header("Transfer-Encoding"))
        return reject(411, "length_required", "Send the body with a Content-Length; chunked bodies are not accepted.");
    // The library parses multipart bodies itself, into a handler no route gives it.
    if (startsWith(req.get_header_value("Content-Type"), "multipart/form-data") ||
        mediaType(req) == "multipart/form-data") {
        if (target->route == Route::batch)
            return reject(400, "invalid_batch", "A batch is plain text, not a multipart form.");
        return reject(415, "unsupported_media_type", "Multipart bodies are not accepted.");
    }
    // A Content-Length of 0 is let through, since hasBody asks for more than 0.
    if ((req.method == "GET" || req.method == "HEAD") && hasBody(req))
        return reject(400, "bad_request", "This request cannot have a body.");
    return HandlerResponse::Unhandled;
}

// Serves GET and HEAD. The failures tested here repeat those of checkRequest, so that a null
// handler is never called, whatever the table holds.
void Service::handleGet(const httplib::Request& req, httplib::Response& res) {
    std::string reason;
    const auto target = resolveTarget(config, req.target, reason);
    if (!target) {
        sendError(res, 400, "invalid_path", reason);
        return;
    }
    const RouteEntry* entry = entryOf(target->route);
    if (entry == nullptr || entry->get == nullptr) {
        sendError(res, 405, "method_not_allowed", "Use " + std::string(allowedMethods(target->route)) + " here.");
        return;
    }
    (this->*entry->get)(*target, req, res);
}

void Service::health(const Target&, const httplib::Request&, httplib::Response& res) {
    sendJson(res, 200, {{"service", "varnu-local-service"}, {"version", config.applicationVersion}, {"status", "ok"}});
}

// The raw query is split into fields only here, within the limits on their number and size;
// identity then judges the fields and writes the answer.
void Service::authorize(const Target& target, const httplib::Request& req, httplib::Response& res) {
    std::string reason;
    const auto query = parseFields(target.rawQuery, config.limits.maxFields, config.limits.maxFieldBytes, reason);
    if (!query) {
        sendError(res, 400, "invalid_request", "The query is malformed: " + reason + ".");
        return;
    }
    identity.authorize(req, *query, res);
}

// Asks for no login: the ticket in the address is itself the permission. A ticket of the wrong
// form gets a message that does not say whether it was unknown, used or expired.
void Service::download(const Target& target, const httplib::Request&, httplib::Response& res) {
    if (!isTicket(target.rest)) {
        sendError(res, 404, "not_found", "This download address is unknown, used or expired.");
        return;
    }
    storage.serveDownload(target.rest, res);
}

// The counterpart of handleGet for requests with a body. It passes the reader on untouched, so
// each handler decides whether and up to what size to read; failures go through refuse because
// nothing has been read yet.
void Service::handleBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string reason;
    const auto target = resolveTarget(config, req.target, reason);
    if (!target) {
        refuse(res, 400, "invalid_path", reason);
        return;
    }
    const RouteEntry* entry = entryOf(target->route);
    if (entry == nullptr || entry->body == nullptr) {
        refuse(res, 405, "method_not_allowed", "Use " + std::string(allowedMethods(target->route)) + " here.");
        return;
    }
    (this->*entry->body)(*target, req, res, reader);
}

void Service::token(const Target&, const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader) {
    std::string body;
    // Reading stops at the limit for token requests, far from the server's general one for
    // uploads. Both failures leave the body perhaps half read and therefore use refuse, while
    // identity gets only a complete body.
    switch (readBody(req, reader, config.limits.maxTokenBodyBytes, body)) {
    case BodyStatus::tooLarge:
        refuse(res, 413, "too_large", "The token request is too large.");
        return;
    case BodyStatus::failed:
        refuse(res, 400, "invalid_request", "The token request's body is malformed or cut off.");
        return;
    case BodyStatus::ok:
        break;
    }
    identity.token(req, body, res);
}

void Service::upload(const Target& target, const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) {
    // Tested before any of the body is read. As with download, the ticket stands in for a login;
    // the reader is passed on unread for the storage to take the data from.
    if (!isTicket(target.rest)) {
        refuse(res, 404, "not_found", "This upload address is unknown, used or expired.");
        return;
    }
    storage.receiveUpload(target.rest, req, reader, res);
}

// The library calls this for error answers, including those our own handlers have written. A body
// or a content provider shows that the answer is complete, and it is left as it is.
void Service::handleError(const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty() || res.content_provider_)
        return;
    // An error the library found itself (a malformed request line or header, a bad range): what
    // follows on the connection cannot be trusted to be a request.
    closeAfterResponse(res);
    struct Known {
        int status;
        const char* error;
        const char* description;
    };
    static constexpr Known known[] = {
        {400, "bad_request", "The request is malformed."},
        {404, "not_found", "Nothing is here."},
        {405, "method_not_allowed", "The method is not supported."},
        {413, "too_large", "The request is too large."},
        {414, "uri_too_long", "The request target is too long."},
        {416, "range_not_satisfiable", "The range cannot be served."},
    };
    for (const Known& k : known) {
        if (k.status == res.status) {
            sendError(res, k.status, k.error, k.description);
            return;
        }
    }
    // For a status the table lacks, the status itself is kept and only the code is chosen: 501
    // gives "server_error", 431 gives "bad_request".
    sendError(res, res.status, res.status >= 500 ? "server_error" : "bad_request", "The request failed.");
}

// Called when a client asks before sending its body: 100 tells it to go on, 413 spares it sending
// a body that would be refused. Only the upload limit is applied here; smaller limits of other
// routes take effect when their handlers read.
int Service::expectContinue(const httplib::Request& req, httplib::Response& res) {
    // The limit is cast to a signed type because contentLength can be negative: compared as
    // unsigned, -2 would become a huge number and be reported as too large.
    if (contentLength(req) > static_cast<long long>(config.limits.maxUploadBytes)) {
        // Shifting by 20 divides by 1048576, turning bytes into whole MiB: 209715200 bytes are
        // shown as 200.
        refuse(res, 413, "too_large",
               "The body is larger than the upload limit of " + std::to_string(config.limits.maxUploadBytes >> 20) +
                   " MiB.");
        return 413;
    }
    return 100;
}

void Service::log(const httplib::Request& req, const httplib::Response& res) const {
    if (config.quiet)
        return;
    // The path without its query, and without the one-time parts of upload and download
    // addresses, which are as good as a password until used.
    std::string path = req.target.substr(0, req.target.find('?'));
    // Everything after either prefix is replaced by "...", while a bare prefix is logged as it is.
    // This comes before the cut to 160 characters, so that no part of a ticket is left in the
    // line.
    for (const std::string& prefix : {config.uploadsPrefix, config.downloadsPrefix})
        if (startsWith(path, prefix) && path.size() > prefix.size())
            path = prefix + "...";
    if (path.size() > 160)
        path = path.substr(0, 160) + "...";
    // Refused requests are logged too, so the path may hold any bytes. Replacing all but visible
    // ASCII keeps a line feed from splitting the entry and a space from shifting its columns.
    for (char& c : path)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
            c = '?';
    // The method also comes from the client: cut to 16 characters and cleaned in the same way.
    std::string method = req.method.substr(0, 16);
    for (char& c : method)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
            c = '?';
    // The line is put together first and written in one piece, so that requests logged from
    // several threads do not mix within a line.
    std::ostringstream line;
    line << "varnu-local-service: " << (method.empty() ? "-" : method) << ' ' << (path.empty() ? "-" : path) << ' '
         << res.status << '\n';
    std::cerr << line.str() << std::flush;
}

// Answers with a redirect to a download address rather than with the file. The owner is compared
// before anything is looked up, so the 403 does not tell whether the other user's file exists.
void Service::storageGet(const Target& target, const httplib::Request& req, httplib::Response& res) {
    // On failure authenticate is relied on to have written the answer, so the handler just
    // returns; the other handlers that call it do the same.
    const auto caller = identity.authenticate(req, res);
    if (!caller)
        return;
    std::string reason;
    const auto object = storage.parsePath(target.rest, reason);
    if (!object) {
        sendError(res, 404, "not_found", "No such file.");
        return;
    }
    if (object->user != *caller) {
        sendError(res, 403, "forbidden", "This folder belongs to another user.");
        return;
    }
    std::optional<std::string> key;
    if (object->kind == StorageObject::Kind::upload) {
        key = storage.uploadKey(object->user, object->name);
        std::error_code error;
        // The overload with an error code gives false instead of throwing, so a file that cannot
        // be examined is treated as missing.
        if (!std::filesystem::is_regular_file(storage.fileOf(*key), error))
            key.reset();
    } else {
        // For a result the jobs decide, given the job, the caller and the file name, whether there
        // is a key.
        key = jobs.resultKey(object->jobId, *caller, object->file);
    }
    if (!key) {
        sendError(res, 404, "not_found", "No such file.");
        return;
    }
    storage.downloadRedirect(storage.fileOf(*key), res);
}

void Service::storagePut(const Target& target, const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader&) {
    // The body of an upload goes to the one-time address, never here: a body sent along stays
    // unread, and the connection closes after the answer.
    if (hasBody(req))
        closeAfterResponse(res);
    const auto caller = identity.authenticate(req, res);
    if (!caller)
        return;
    std::string reason;
    const auto object = storage.parsePath(target.rest, reason);
    if (!object) {
        sendError(res, 400, "invalid_name", "Not a storable file name: " + reason + ".");
        return;
    }
    if (object->user != *caller) {
        sendError(res, 403, "forbidden", "This folder belongs to another user.");
        return;
    }
    // Only names of the upload kind can be stored by a client; a result comes from a job. The
    // Allow header is narrowed to GET here, since the route as a whole also lists PUT.
    if (object->kind == StorageObject::Kind::result) {
        res.set_header("Allow", "GET");
        sendError(res, 405, "method_not_allowed", "Results cannot be replaced.");
        return;
    }
    // Answers with where to send the data, which then arrives at upload.
    storage.locationRequest(*object, res);
}

// Turns the address in a form field into a pinned WAV file the caller may use. On failure the
// answer is already written, prefixed with the field's name, and nullopt tells the caller to
// return. Keys of pinned files are added to inputs, which the caller must release if no job takes
// them over.
std::optional<Service::AudioInput> Service::audioInput(const std::string& field, const std::string& url,
                                                       const std::string& user, std::vector<std::string>& inputs,
                                                       httplib::Response& res) {
    std::string reason;
    const auto object = storage.parseAddress(url, reason);
    if (!object) {
        sendError(res, 400, "invalid_source", field + ": " + reason + ".");
        return std::nullopt;
    }
    if (object->user != user) {
        sendError(res, 400, "invalid_source", field + ": the file belongs to another user.");
        return std::nullopt;
    }
    std::optional<std::string> key;
    if (object->kind == StorageObject::Kind::upload) {
        key = storage.uploadKey(user, object->name);
        std::error_code error;
        if (!std::filesystem::is_regular_file(storage.fileOf(*key), error))
            key.reset();
    } else if (object->file != "pitch.txt") {
        // A result may serve as input again, except pitch.txt, which is no audio: for it the key
        // stays empty and the request is refused below.
        key = jobs.resultKey(object->jobId, user, object->file);
    }
    if (!key) {
        sendError(res, 400, "invalid_source", field + ": no such audio file in the storage.");
        return std::nullopt;
    }
    // What is checked here is what the job reads: the file is pinned first, then checked.
    const auto pinned = storage.pinInput(*key);
    // The file can vanish between the lookup above and the pinning, so a missing pin gets the same
    // answer as a missing file.
    if (!pinned) {
        sendError(res, 400, "invalid_source", field + ": no such audio file in the storage.");
        return std::nullopt;
    }
    // Recorded before the file is read, so that the caller also releases it when the checks below
    // fail.
    inputs.push_back(*pinned);
    WavInfo info;
    try {
        info = readWavInfo(storage.fileOf(*pinned));
    } catch (const WavError& e) {
        sendError(res, 400, "invalid_audio", field + ": " + e.what() + ".");
        return std::nullopt;
    }
    // The limit counts samples over all channels, not time. For 10 minutes it is 10 * 60 * 44100 *
    // 2 = 52920000 samples: 10 minutes of stereo at 44100 Hz, 20 minutes of mono, but only about
    // 4.6 minutes of stereo at 96000 Hz.
    const double maxSamples = config.limits.maxAudioMinutes * 60.0 * 44100.0 * 2.0;
    // Multiplied as double, so a huge frame count from a file header cannot overflow an integer.
    if (static_cast<double>(info.frames) * info.channels > maxSamples) {
        sendError(res, 413, "too_long",
                  field + ": the audio is longer than this service separates (" +
                      std::to_string(static_cast<int>(config.limits.maxAudioMinutes)) + " minutes of stereo).");
        return std::nullopt;
    }
    // Carries the pinned key, not the original one, so the job reads the copy of the name that was
    // checked; the format is returned for comparing two inputs.
    return AudioInput{*pinned, info.channels, info.sampleRate};
}

// Serves all four separation routes; the route only decides the kind of job and which extra fields
// are read. Login and media type are checked before the body is read, and every file before the
// job is submitted.
void Service::separationRequest(const Target& target, const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
    const Route route = target.route;
    const auto caller = identity.authenticate(req, res);
    if (!caller) {
        // The form has not been read at this point, so the connection cannot be used for another
        // request.
        closeAfterResponse(res);
        return;
    }
    if (mediaType(req) != "application/x-www-form-urlencoded") {
        refuse(res, 415, "unsupported_media_type", "The request must be an application/x-www-form-urlencoded form.");
        return;
    }
    std::string body;
    switch (readBody(req, reader, config.limits.maxFormBytes, body)) {
    case BodyStatus::tooLarge:
        refuse(res, 413, "too_large", "The form is too large.");
        return;
    case BodyStatus::failed:
        refuse(res, 400, "invalid_request", "The form's body is malformed or cut off.");
        return;
    case BodyStatus::ok:
        break;
    }
    std::string reason;
    const auto fields = parseFields(body, config.limits.maxFields, config.limits.maxFieldBytes, reason);
    if (!fields) {
        sendError(res, 400, "invalid_request", "The form is malformed: " + reason + ".");
        return;
    }
    const std::string* source = findField(*fields, "source");
    if (source == nullptr || source->empty()) {
        sendError(res, 400, "invalid_request", "The field \"source\" is missing.");
        return;
    }
    // An absent field gives the fallback. A malformed one writes the answer and gives nullopt, on
    // which the caller only has to return.
    const auto flag = [&](const char* name, bool fallback) -> std::optional<bool> {
        const std::string* value = findField(*fields, name);
        if (value == nullptr)
            return fallback;
        const auto parsed = parseFlag(*value);
        if (!parsed)
            sendError(res, 400, "invalid_request", std::string("The field \"") + name + "\" must be True or False.");
        return parsed;
    };

    // The inputs pinned for the job; removed again unless the job is queued.
    std::vector<std::string> inputs;
    // Releases the pinned files on every way out of the function, so the returns below need no
    // clean-up. It refers to inputs and is declared after it, so it is destroyed first, while the
    // list still exists.
    struct Unpin {
        Storage& storage;
        std::vector<std::string>& inputs;
        ~Unpin() {
            for (const auto& key : inputs)
                storage.unpinInput(key);
        }
    } unpin{storage, inputs};
    JobRequest request;
    request.user = *caller;
    const auto song = audioInput("source", *source, *caller, inputs, res);
    if (!song)
        return;
    request.source = song->key;
    switch (route) {
    case Route::drums:
        request.kind = JobKind::removeDrums;
        break;
    case Route::pitch: {
        // The field switches detection off, the request switches it on, hence the negation below:
        // an absent field gives false and so detectVoice = true.
        const auto disableVoiceDetection = flag("disable_vad", false);
        if (!disableVoiceDetection)
            return;
        request.kind = JobKind::trackPitch;
        request.detectVoice = !*disableVoiceDetection;
        break;
    }
    case Route::vocals: {
        // Tests whether the optional holds a value, not the value itself: "False" passes, and only
        // an unknown spelling ends the request.
        if (!flag("high_quality", true))
            return;
        const std::string* pitch = findField(*fields, "pitch");
        // The presence of the field chooses the kind of job; an empty "pitch" still takes the
        // guided way and must then pass the checks there.
        if (pitch == nullptr) {
            request.kind = JobKind::automaticVocals;
            break;
        }
        // Guided by a pitch track: the pitch track and the drum-less mix are results of the
        // caller's earlier requests.
        request.kind = JobKind::guidedVocals;
        const std::string* drumlessUrl = findField(*fields, "drumless_mix");
        if (drumlessUrl == nullptr || drumlessUrl->empty()) {
            sendError(res, 400, "invalid_request", "The field \"drumless_mix\" is needed with \"pitch\".");
            return;
        }
        const auto drumless = audioInput("drumless_mix", *drumlessUrl, *caller, inputs, res);
        if (!drumless)
            return;
        // Both files are compared as pinned, with the format audioInput read from them. Their
        // lengths are not compared here.
        if (drumless->channels != song->channels || drumless->sampleRate != song->sampleRate) {
            sendError(res, 400, "invalid_source", "drumless_mix: needs the source's sample rate and channel count.");
            return;
        }
        request.drumless = drumless->key;
        // Does by hand what audioInput does for audio, since that function refuses pitch.txt. A
        // wrong owner, another kind of file, a missing result and a failed pin all leave key empty
        // and share one message.
        const auto object = storage.parseAddress(*pitch, reason);
        std::optional<std::string> key;
        if (object && object->user == *caller && object->kind == StorageObject::Kind::result &&
            object->file == "pitch.txt")
            key = jobs.resultKey(object->jobId, *caller, object->file);
        if (key)
            key = storage.pinInput(*key);
        if (!key) {
            sendError(res, 400, "invalid_source",
                      "pitch: not a pitch track of this service that belongs to the caller.");
            return;
        }
        // From here on key names the pinned file, and adding it to the list lets unpin release it
        // if the submission fails.
        inputs.push_back(*key);
        request.pitch = *key;
        break;
    }
    case Route::vocalsV3:
        request.kind = JobKind::advancedVocals;
        break;
    default:
        sendError(res, 404, "not_found", "Nothing is here.");
        return;
    }
    // An empty id means that the job was not taken; the result then carries the status and texts
    // for the answer, and unpin releases the inputs on return.
    const SubmitResult submitted = jobs.submit(request);
    if (submitted.id.empty()) {
        sendError(res, submitted.status, submitted.error, submitted.description);
        return;
    }
    // Empties the list before unpin is destroyed; otherwise the files would be released while the
    // queued job still needs them.
    inputs.clear(); // the job's now
    // The id is appended directly to the jobs prefix, so it comes back to pollJob as target.rest.
    sendJson(res, 200, {{"url", answerOrigin(config) + config.jobsPrefix + submitted.id}});
}

void Service::pollJob(const Target& target, const httplib::Request& req, httplib::Response& res) {
    const auto caller = identity.authenticate(req, res);
    if (!caller)
        return;
    // An id of the wrong form and one for which the jobs have no answer for this caller end in the
    // same 404.
    const auto answer = isHexId(target.rest) ? jobs.poll(target.rest, *caller) : std::nullopt;
    if (!answer) {
        sendError(res, 404, "not_found", "No such job.");
        return;
    }
    sendJson(res, 200, *answer);
    // The same address gives different answers as the job proceeds, so no cache may keep one.
    res.set_header("Cache-Control", "no-store");
}

// Asked anew on every call rather than kept, by both updateFeed and installer, so the name in the
// feed and the name accepted for download come from the same rule. An empty file in the result
// means that there is no package and the fallback script is served under that name.
PublishedInstaller Service::publishedInstaller() const {
    return findInstaller(config.dataDir, buildTree, config.offerVersion);
}

// A shell script that prints a message and exits with 1. It must give the same bytes on every
// call, because updateFeed publishes the hash of one call and installer sends the text of another;
// it therefore depends on offerVersion alone.
std::string Service::fallbackInstaller() const {
    return "#!/bin/sh\n"
           "# VARNU STEMS " +
           config.offerVersion +
           " for Linux, as offered by the local service.\n"
           "echo 'VARNU STEMS " +
           config.offerVersion +
           ": this local service publishes no installer. Update the source tree and build it "
           "again (./run).' >&2\n"
           "exit 1\n";
}

void Service::updateFeed(const Target&, const httplib::Request&, httplib::Response& res) {
    const PublishedInstaller published = publishedInstaller();
    const std::string url = answerOrigin(config) + config.installerPrefix + published.name;
    // The application checks the download against this before it calls it complete. A package is
    // hashed once per version of the file, not at every check for updates.
    std::optional<std::string> checksum;
    if (!published.file.empty())
        checksum = installerDigests.sha256Hex(published.file);
    if (!checksum) {
        // A package that exists but could not be hashed must not fall through to the script's
        // checksum: installer would still try to send the package, and the two would not match.
        if (!published.file.empty()) {
            sendError(res, 503, "installer_unreadable", "The published installer cannot be read.");
            return;
        }
        checksum = toHex(sha256(fallbackInstaller()));
    }
    res.status = 200;
    // The version and the address are escaped for their attributes; the checksum is hexadecimal
    // and needs none.
    res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<varnu_stems_update>\n  <linux version=\"" +
                        xmlEscape(config.offerVersion) + "\" url=\"" + xmlEscape(url) + "\" sha256=\"" + *checksum +
                        "\"/>\n</varnu_stems_update>\n",
                    "application/xml");
    // Unlike no-store, this lets a cache keep the feed but makes it ask again before each use.
    res.set_header("Cache-Control", "no-cache");
}

// The requested name is only compared with the published one and never used to build a path. Once
// another name is published, the old address gives 404.
void Service::installer(const Target& target, const httplib::Request&, httplib::Response& res) {
    const PublishedInstaller published = publishedInstaller();
    if (target.rest != published.name) {
        sendError(res, 404, "not_found", "No such installer.");
        return;
    }
    if (!published.file.empty()) {
        // serveFile opens and checks the file once more, so it can still answer 404 if the package
        // has changed since it was found.
        serveFile(published.file, published.contentType, res);
        return;
    }
    res.status = 200;
    res.set_content(fallbackInstaller(), published.contentType);
}

// Takes a plain-text batch without a login; the two checks on the sender stand in for one. Both
// come before the body is read, so a refused sender's data is not taken in.
void Service::batch(const Target&, const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader) {
    // A web page may send to loopback, and so may every user of the computer: the collector
    // takes hits only from the application, which runs as the service's user and sends no Origin.
    if (req.has_header("Origin")) {
        refuse(res, 403, "forbidden_origin", "The collector takes no requests from web pages.");
        return;
    }
    if (!fromOwnUser()) {
        refuse(res, 403, "forbidden", "This service belongs to another user of this computer.");
        return;
    }
    std::string body;
    switch (readBody(req, reader, config.limits.maxBatchBytes, body)) {
    case BodyStatus::tooLarge:
        refuse(res, 413, "too_large",
               "A batch holds at most " + std::to_string(config.limits.maxBatchBytes) + " bytes.");
        return;
    case BodyStatus::failed:
        refuse(res, 400, "invalid_batch", "The batch's body is malformed or cut off.");
        return;
    case BodyStatus::ok:
        break;
    }
    std::string reason;
    // The whole body is in memory and within its limit here. When append rejects it, reason holds
    // the cause, and since nothing is left unread, sendError is enough.
    if (!analytics.append(body, reason)) {
        sendError(res, 400, "invalid_batch", reason + ".");
        return;
    }
    sendJson(res, 200, {{"status", "ok"}});
}

} // namespace localservice
