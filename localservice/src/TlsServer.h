#pragma once

// The HTTPS server: cpp-httplib's request handling over our own TLS connection loop, so that
// every connection is bounded the way a loopback service facing hostile local clients needs.
// Loopback is shared by every user of the computer, and one of them must not be able to lock the
// others out: a connection takes a worker thread only while it has bytes to handle (waiting for
// a handshake, a request or the end of a refused body costs a worker nothing), one user of the
// computer holds at most half of the workers and a bounded number of connections, the request
// line and headers are capped in bytes and in time, a body or an answer that moves slower than
// a minimum rate after a grace period ends its connection, a connection serves a bounded number
// of requests for a bounded time, and shutdown makes every connection stop within a fraction of
// a second.

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace localservice {

struct ConnectionLimits {
    std::size_t maxHeaderBytes = 32 << 10;            // request line and headers together
    std::chrono::milliseconds handshakeTimeout{5000}; // from the connection's acceptance
    std::chrono::milliseconds headerTimeout{10000};   // from the first byte of a request to its blank line
    std::chrono::milliseconds readTimeout{10000};     // any single wait for body bytes
    std::chrono::milliseconds writeTimeout{10000};
    // A body (or an answer) may start slowly, but after the grace period it must have moved at
    // least this many bytes per second on average: a 1 GiB upload has all the time it needs, a
    // client trickling bytes is cut off.
    std::chrono::milliseconds transferGrace{10000};
    std::size_t minBytesPerSecond = 32 << 10;
    std::chrono::milliseconds keepAliveTimeout{5000};
    std::chrono::milliseconds connectionLifetime{10 * 60 * 1000};
    std::size_t maxRequestsPerConnection = 100;
    std::size_t threads = 16;
    std::size_t maxActivePerPeer = 8;       // workers one user of the computer holds at once
    std::size_t maxConnectionsPerPeer = 64; // connections one user keeps open
    std::size_t maxConnections = 256;       // open connections of everyone together
};

// What a handler can tell the connection that runs it (on the same thread).
struct ConnectionState {
    // The request's body was left unread (a refusal): the connection closes after the answer,
    // because what follows on it is not a request.
    bool closeAfterResponse = false;
    // Why the request line or a header line breaks the HTTP syntax (the library would read past
    // it), or empty: such a request is refused.
    std::string malformed;
    // The user of the computer who owns the client's socket; nullopt when it cannot be told.
    std::optional<uid_t> peerUid;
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

    class Scheduler;

private:
    bool process_and_close_socket(socket_t sock) override;

    SSL_CTX* context_;
    ConnectionLimits limits_;
    std::atomic<bool> stopping_{false};
    std::atomic<Scheduler*> scheduler_{nullptr};
};

} // namespace localservice
