#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The one way this program speaks HTTP. Only https addresses, and http to a loopback host, are
// opened or followed; a "Location" of any other scheme ends the request with an error. Certificates
// are checked against the system's CA store and, for loopback hosts only, against the local
// service's own certificate.
namespace service::http {

// Like the framework's own time-out: the connection must be made, and data must keep flowing,
// within this time.
inline constexpr int defaultTimeoutMs = 30000;

// Called while the request runs: bytes of the request body sent so far and in total (0 and 0 while
// no body is being sent, for example while waiting for the answer). Returning true abandons the
// request.
using ProgressCallback = std::function<bool(int64_t sent, int64_t total)>;

struct Request {
    juce::String method = "GET";
    juce::String url;
    // Extra header lines, "name: value" each.
    juce::StringArray headers;
    // The body: from memory, or read from a file when bodyFile is set.
    std::string body;
    juce::File bodyFile;
    bool sendBody = false; // also for an empty body (a PUT without content)
    // How many redirects to follow; 0 stops at the first 3xx, whose status and "Location" are kept.
    int maxRedirects = 5;
    // Milliseconds; 0 gives defaultTimeoutMs, a negative value none.
    int timeoutMs = 0;
    // Asked until the answer's headers have arrived.
    ProgressCallback progress;
    // Asked all the time, also while the body is read: true abandons the request.
    std::function<bool()> shouldAbort;
};

enum class Failure {
    none,
    refusedAddress, // a scheme or host this client does not open, also in a redirect
    aborted,        // the progress callback asked to stop
    transport,      // no connection, TLS failure, time-out, broken transfer
    badFile,        // the body file cannot be read
};

// One request. open() sends it and waits for the answer's status and headers; the body is then
// read in blocks. Not shared between threads.
class Connection {
public:
    explicit Connection(Request request);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // True when an answer arrived (any status).
    bool open();
    int getStatus() const;
    // The headers of the last answer (after the redirects that were followed), names in lower case.
    const juce::StringPairArray& getHeaders() const;
    juce::String getHeader(const juce::String& name) const;
    // The address the last answer came from.
    juce::String getEffectiveUrl() const;
    Failure getFailure() const;

    // Up to maxBytes of the body; 0 at its end, -1 on a failure.
    int read(void* destination, int maxBytes);
    // The rest of the body; false when it broke off.
    bool readAll(std::string& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// A redirect target ("Location") taken relative to the address it came from; empty when it
// cannot be read.
juce::String resolveUrl(const juce::String& base, const juce::String& location);
// Every byte of the UTF-8 text as "%XX" (upper-case hex) except ASCII letters, digits and the
// characters of `plain`: the one encoder behind query values, form fields and path segments, each
// of which keeps its own set of plain characters (below).
juce::String percentEncode(const juce::String& text, const char* plain);
// Query values: RFC 3986's unreserved characters stay.
inline constexpr const char* queryPlain = "-_.~";
// application/x-www-form-urlencoded fields as the separation API reads them.
inline constexpr const char* formPlain = "_-.~()";
// A storage object's path segment as the upload storage names it.
inline constexpr const char* pathSegmentPlain = ",$_-.*!'";

// "scheme://host:port" of an address, with the scheme's default port filled in; empty when it
// cannot be read.
juce::String originOf(const juce::String& url);
// Whether an address may be opened: https, or http to a loopback host.
bool isAllowedUrl(const juce::String& url);
// Whether the address names a loopback host (localhost, 127.0.0.0/8, ::1).
bool isLoopbackUrl(const juce::String& url);
// The certificate file that loopback hosts are trusted with:
// $XDG_DATA_HOME/VarnuStems/local-service/tls/cert.pem.
juce::File localServiceCertificate();

} // namespace service::http
