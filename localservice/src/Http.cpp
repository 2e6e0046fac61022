/*
 * Builds the JSON answers and does the checked reading of request bodies that the endpoints share.
 * Error answers take one path: refuse adds the closing of the connection to sendError, which wraps
 * its two texts in an object for sendJson. readBody asks contentLength, before it touches the
 * reader, whether there is a body and whether it can fit. fromOwnUser and closeAfterResponse work
 * on the state of the current connection and allow for there being none.
 */
#include "Http.h"

#include "TlsServer.h"
#include "Util.h"

#include <unistd.h>

namespace localservice {

void sendJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    // The replace handler lets a text with invalid UTF-8 still give an answer; the strict default
    // would throw from dump.
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void sendError(httplib::Response& res, int status, std::string_view error, std::string_view description) {
    sendJson(res, status, {{"error", error}, {"error_description", description}});
}

void refuse(httplib::Response& res, int status, std::string_view error, std::string_view description) {
    sendError(res, status, error, description);
    closeAfterResponse(res);
}

bool fromOwnUser() {
    const ConnectionState* connection = currentConnection();
    return connection != nullptr && connection->peerUid && *connection->peerUid == ::geteuid();
}

void closeAfterResponse(httplib::Response& res) {
    // set_header adds a header rather than replacing one, so the mark on the connection also keeps
    // a second call from sending it twice.
    if (ConnectionState* connection = currentConnection(); connection != nullptr && !connection->closeAfterResponse) {
        connection->closeAfterResponse = true;
        res.set_header("Connection", "close");
    }
}

BodyStatus readBody(const httplib::Request& req, const httplib::ContentReader& reader, std::size_t maxBytes,
                    std::string& body) {
    body.clear();
    const long long length = contentLength(req);
    if (length == -2)
        return BodyStatus::failed;
    if (length > static_cast<long long>(maxBytes))
        return BodyStatus::tooLarge;
    // Without a length a request has no body (chunked ones are refused before any handler); the
    // library would read one to the end of the connection.
    if (length < 0)
        return BodyStatus::ok;
    // Tells a body over the limit from a failed read, since the reader returns false for both.
    bool tooLarge = false;
    const bool ok = reader([&](const char* data, std::size_t size) {
        if (body.size() + size > maxBytes) {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    });
    if (tooLarge)
        return BodyStatus::tooLarge;
    return ok ? BodyStatus::ok : BodyStatus::failed;
}

std::string mediaType(const httplib::Request& req) {
    std::string type = req.get_header_value("Content-Type");
    // "Application/JSON ; charset=utf-8" is cut to "Application/JSON ", then trimmed and lowered
    // to "application/json".
    if (const std::size_t semicolon = type.find(';'); semicolon != std::string::npos)
        type.resize(semicolon);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    std::size_t start = 0;
    while (start < type.size() && (type[start] == ' ' || type[start] == '\t'))
        ++start;
    return toLower(type.substr(start));
}

long long contentLength(const httplib::Request& req) {
    const std::size_t count = req.get_header_value_count("Content-Length");
    if (count == 0)
        return -1;
    if (count > 1)
        return -2;
    const std::string value = req.get_header_value("Content-Length");
    // Eighteen digits stay below 10^18, which a long long holds, so the loop cannot overflow.
    if (value.empty() || value.size() > 18)
        return -2;
    long long length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return -2;
        length = length * 10 + (c - '0');
    }
    return length;
}

} // namespace localservice
