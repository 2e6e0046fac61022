#pragma once

// The HTTPS server: cpp-httplib's request handling over our own TLS connection loop, so that
// every connection is bounded the way a loopback service facing hostile local clients needs:
// the request line and headers of each request are capped in bytes and in time, every read and
// write has a time limit, a connection serves a bounded number of requests for a bounded time,
// a bounded number of connections is served at once, and shutdown makes every connection stop
// within a fraction of a second.

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace localservice {

struct ConnectionLimits {
    std::size_t maxHeaderBytes = 32 << 10; // request line and headers together
    std::chrono::milliseconds handshakeTimeout{10000};
    std::chrono::milliseconds headerTimeout{10000}; // from the first byte of a request to its blank line
    std::chrono::milliseconds readTimeout{10000};   // any single wait for body bytes
    std::chrono::milliseconds writeTimeout{10000};
    std::chrono::milliseconds keepAliveTimeout{5000};
    std::chrono::milliseconds connectionLifetime{10 * 60 * 1000};
    std::size_t maxRequestsPerConnection = 100;
    std::size_t threads = 16;
    std::size_t maxWaitingConnections = 64; // more are closed at once
};

// What a handler can tell the connection that runs it (on the same thread).
struct ConnectionState {
    // The request's body was left unread (a refusal): the connection closes after the answer,
    // because what follows on it is not a request.
    bool closeAfterResponse = false;
    // Why the request line or a header line breaks the HTTP syntax (the library would read past
    // it), or empty: such a request is refused.
    std::string malformed;
};

// The state of the connection whose request runs on this thread; nullptr elsewhere.
ConnectionState* currentConnection();

class TlsServer : public httplib::Server {
public:
    // Takes its own reference to `context`.
    TlsServer(SSL_CTX* context, ConnectionLimits limits);
    ~TlsServer() override;

    bool is_valid() const override;

    // Makes every open connection end promptly; call before stop().
    void beginShutdown();

    const ConnectionLimits& limits() const { return limits_; }

private:
    bool process_and_close_socket(socket_t sock) override;

    SSL_CTX* context_;
    ConnectionLimits limits_;
    std::atomic<bool> stopping_{false};
};

} // namespace localservice
