#pragma once

// Answer and body helpers shared by the endpoints.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace localservice {

void sendJson(httplib::Response& res, int status, const nlohmann::json& body);

// A 4xx (or 5xx) answer with the JSON error object every endpoint uses:
// {"error": <short code>, "error_description": <readable text>}.
void sendError(httplib::Response& res, int status, std::string_view error, std::string_view description);

// Like sendError, for a request whose body is left unread: the connection closes after the
// answer.
void refuse(httplib::Response& res, int status, std::string_view error, std::string_view description);

// Whether the current connection's client is positively a process of the user the service runs
// as; false when its owner is another user or cannot be told.
bool fromOwnUser();

// Marks the current connection to close after this answer.
void closeAfterResponse(httplib::Response& res);

enum class BodyStatus { ok, tooLarge, failed };

// Reads a whole small body, at most `maxBytes`: a larger Content-Length is refused before any
// byte is read.
BodyStatus readBody(const httplib::Request& req, const httplib::ContentReader& reader, std::size_t maxBytes,
                    std::string& body);

// The media type of the request's Content-Type, lower case, without parameters.
std::string mediaType(const httplib::Request& req);

// The request's Content-Length when it has one valid header; -1 when it has none; -2 when it is
// malformed or repeated.
long long contentLength(const httplib::Request& req);

} // namespace localservice
