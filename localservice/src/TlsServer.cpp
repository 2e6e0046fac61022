#include "TlsServer.h"

#include "PeerUser.h"

#include <openssl/err.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace localservice {

namespace {

using Clock = std::chrono::steady_clock;

thread_local ConnectionState* tCurrentConnection = nullptr;

// Waits until `fd` is ready for `events` or `deadline` passes, looking at `stopping` several
// times a second. False on time-out, shutdown or a broken socket.
bool waitFor(int fd, short events, Clock::time_point deadline, const std::atomic<bool>& stopping) {
    for (;;) {
        if (stopping.load(std::memory_order_relaxed))
            return false;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd entry{fd, events, 0};
        const int n = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left + 1, 200)));
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

class TlsStream final : public httplib::Stream {
public:
    TlsStream(SSL* ssl, int fd, const ConnectionLimits& limits, const std::atomic<bool>& stopping,
              Clock::time_point connectionDeadline, ConnectionState& state)
        : ssl(ssl), fd(fd), limits(limits), stopping(stopping), connectionDeadline(connectionDeadline), state(state) {}

    void beginRequest() {
        inHeaders = true;
        writing = false;
        beginPhase();
        headerBytes = 0;
        lineIndex = 0;
        headerCount = 0;
        pending.clear();
        pendingOffset = 0;
        headerDeadline = Clock::now() + limits.headerTimeout;
    }

    bool is_readable() const override { return SSL_pending(ssl) > 0 || waitFor(fd, POLLIN, readDeadline(), stopping); }

    bool is_writable() const override { return waitFor(fd, POLLOUT, writeDeadline(), stopping); }

    ssize_t read(char* ptr, size_t size) override {
        if (size == 0)
            return 0;
        if (inHeaders) {
            // The request line and the headers pass line by line, each checked on the way.
            if (pendingOffset == pending.size()) {
                pending.clear();
                pendingOffset = 0;
                const ssize_t n = readLine();
                if (n <= 0)
                    return n;
            }
            const size_t n = std::min(size, pending.size() - pendingOffset);
            std::memcpy(ptr, pending.data() + pendingOffset, n);
            pendingOffset += n;
            return static_cast<ssize_t>(n);
        }
        return readRaw(ptr, size);
    }

    ssize_t readRaw(char* ptr, size_t size) {
        if (writing) {
            // After a "100 Continue" the body comes: its own grace period starts.
            writing = false;
            beginPhase();
        }
        size = std::min<size_t>(size, INT_MAX);
        const auto deadline = readDeadline();
        for (;;) {
            ERR_clear_error();
            const int n = SSL_read(ssl, ptr, static_cast<int>(size));
            if (n > 0) {
                phaseBytes += static_cast<std::size_t>(n);
                return n;
            }
            const int error = SSL_get_error(ssl, n);
            if (error == SSL_ERROR_WANT_READ) {
                if (!waitFor(fd, POLLIN, deadline, stopping))
                    return -1;
            } else if (error == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(fd, POLLOUT, deadline, stopping))
                    return -1;
            } else if (error == SSL_ERROR_ZERO_RETURN) {
                return 0;
            } else {
                failed = true;
                return -1;
            }
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!writing) {
            // The handler's own time does not count against the client reading the answer.
            writing = true;
            beginPhase();
        }
        const auto deadline = writeDeadline();
        size_t written = 0;
        while (written < size) {
            ERR_clear_error();
            const int n = SSL_write(ssl, ptr + written, static_cast<int>(std::min<size_t>(size - written, INT_MAX)));
            if (n > 0) {
                written += static_cast<size_t>(n);
                phaseBytes += static_cast<std::size_t>(n);
                continue;
            }
            const int error = SSL_get_error(ssl, n);
            if (error == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(fd, POLLOUT, deadline, stopping))
                    return -1;
            } else if (error == SSL_ERROR_WANT_READ) {
                if (!waitFor(fd, POLLIN, deadline, stopping))
                    return -1;
            } else {
                failed = true;
                return -1;
            }
        }
        return static_cast<ssize_t>(size);
    }

    // The library asks for the peer's address right after the headers: the body begins.
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        inHeaders = false;
        addressOf(::getpeername, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(::getsockname, ip, port); }

    socket_t socket() const override { return fd; }

    bool broken() const { return failed; }

private:
    // Reads one line of the request head into `pending`: what it read, 0 at the end of the
    // connection, -1 on failure. The head may not grow without end: past the limit the request
    // ends as a bad one.
    ssize_t readLine() {
        for (;;) {
            if (headerBytes >= limits.maxHeaderBytes)
                return -1;
            char c;
            const ssize_t n = readRaw(&c, 1);
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            ++headerBytes;
            pending += c;
            if (c == '\n')
                break;
        }
        if (pending.empty())
            return 0;
        check();
        ++lineIndex;
        return static_cast<ssize_t>(pending.size());
    }

    static bool isTokenCharacter(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    }

    void malformed(const char* reason) {
        if (state.malformed.empty())
            state.malformed = reason;
    }

    // The syntax the library is lenient about: one space between the parts of the request line,
    // no fragment or control characters in the target, CRLF endings, "name: value" header lines
    // without folding. A Range header is renamed: every answer here is whole, and the library
    // would otherwise cut error answers to the range.
    void check() {
        if (pending.size() < 2 || pending.compare(pending.size() - 2, 2, "\r\n") != 0) {
            malformed("A line of the request does not end with CRLF.");
            return;
        }
        const std::string_view line(pending.data(), pending.size() - 2);
        if (line.find_first_of("\r\n") != std::string_view::npos) {
            malformed("A line of the request holds a bare CR or LF.");
            return;
        }
        if (lineIndex == 0) {
            const size_t first = line.find(' ');
            const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
            if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos ||
                first == 0) {
                malformed("The request line is malformed.");
                return;
            }
            const std::string_view method = line.substr(0, first);
            const std::string_view target = line.substr(first + 1, second - first - 1);
            const std::string_view version = line.substr(second + 1);
            if (!std::all_of(method.begin(), method.end(), isTokenCharacter) || target.empty() ||
                (version != "HTTP/1.1" && version != "HTTP/1.0")) {
                malformed("The request line is malformed.");
                return;
            }
            for (const char c : target)
                if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == '#') {
                    malformed("The request target holds characters that must be percent-encoded.");
                    return;
                }
            return;
        }
        if (line.empty())
            return; // the end of the head
        if (++headerCount > 200) {
            malformed("The request has too many header fields.");
            return;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            malformed("Folded header lines are not accepted.");
            return;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 ||
            !std::all_of(line.begin(), line.begin() + static_cast<long>(colon), isTokenCharacter)) {
            malformed("A header line is malformed.");
            return;
        }
        for (const char c : line.substr(colon + 1))
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
                malformed("A header value holds control characters.");
                return;
            }
        if (colon == 5 && std::equal(line.begin(), line.begin() + 5, "range",
                                     [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            pending.insert(0, "Ignored-");
    }

    void beginPhase() {
        phaseStart = Clock::now();
        phaseBytes = 0;
    }

    // When the bytes moved so far in this phase of the request fall behind the minimum rate.
    Clock::time_point rateDeadline() const {
        const auto allowed = std::chrono::milliseconds(
            static_cast<long long>(phaseBytes * 1000 / std::max<std::size_t>(limits.minBytesPerSecond, 1)));
        return phaseStart + limits.transferGrace + allowed;
    }

    Clock::time_point readDeadline() const {
        auto deadline = std::min({Clock::now() + limits.readTimeout, connectionDeadline, rateDeadline()});
        if (inHeaders)
            deadline = std::min(deadline, headerDeadline);
        return deadline;
    }

    Clock::time_point writeDeadline() const {
        return std::min({Clock::now() + limits.writeTimeout, connectionDeadline, rateDeadline()});
    }

    void addressOf(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ip.clear();
        port = -1;
        if (get(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    SSL* ssl;
    int fd;
    const ConnectionLimits& limits;
    const std::atomic<bool>& stopping;
    const Clock::time_point connectionDeadline;
    ConnectionState& state;
    mutable bool inHeaders = true;
    size_t headerBytes = 0;
    int lineIndex = 0;
    int headerCount = 0;
    std::string pending;
    size_t pendingOffset = 0;
    Clock::time_point headerDeadline = Clock::now();
    Clock::time_point phaseStart = Clock::now();
    std::size_t phaseBytes = 0;
    bool writing = false;
    bool failed = false;
};

constexpr uid_t unknownPeer = static_cast<uid_t>(-1);
constexpr std::chrono::milliseconds drainTime{1000};
constexpr std::size_t maxDrainBytes = 4u << 20;

struct Connection {
    enum class Phase {
        handshake, // waiting for the client's next handshake message
        idle,      // between requests
        draining,  // after a refusal: the unread rest of a body is dropped before closing
    };
    int fd = -1;
    SSL* ssl = nullptr;
    std::optional<uid_t> uid;
    uid_t peer = unknownPeer; // whom the connection counts against; strangers share one count
    Phase phase = Phase::handshake;
    Clock::time_point lifetimeEnd;
    Clock::time_point parkedUntil;
    Clock::time_point parkedAt;
    std::size_t requestsLeft = 0;
    std::size_t drained = 0;

    ~Connection() {
        if (ssl != nullptr)
            SSL_free(ssl);
        ERR_clear_error();
        if (fd >= 0)
            ::close(fd);
    }
};

bool readableNow(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

} // namespace

// The connections of one listening loop. A connection lives in one of three places: parked (an
// epoll set watched by one thread, which costs nothing while a client is silent), runnable
// (readable, waiting for a worker) or on a worker. Workers take the oldest runnable connection
// whose user has fewer than its share of workers, so one user's slow or numerous connections
// leave the other users' work alone.
class TlsServer::Scheduler final : public httplib::TaskQueue {
public:
    explicit Scheduler(TlsServer& server) : server(server), limits(server.limits_) {
        // Without a set (no descriptors left) connections cannot be parked and are closed; the
        // watcher below then waits instead of spinning.
        epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < std::max<std::size_t>(limits.threads, 1); ++i)
            workers.emplace_back([this] { work(); });
        parker = std::thread([this] { watch(); });
        server.scheduler_ = this;
    }

    ~Scheduler() override { shutdown(); }

    // The listening loop hands each accepted socket over as a task: admitting it is quick
    // (one question to the kernel), so it runs on the accepting thread.
    void enqueue(std::function<void()> task) override { task(); }

    void shutdown() override {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (stopped)
                return;
            stopped = true;
            server.scheduler_ = nullptr;
        }
        // This loop's own flag: the server's is the whole service's, and a listening loop that
        // ends on an error the library gives up on is followed by a new one.
        halting = true;
        ready.notify_all();
        for (auto& worker : workers)
            worker.join();
        workers.clear();
        parker.join();
        const std::lock_guard<std::mutex> lock(mutex);
        parked.clear();
        runnable.clear();
        if (epollFd >= 0)
            ::close(epollFd);
        epollFd = -1;
    }

    void admit(int fd) {
        const int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->uid = peerUid(fd);
        connection->peer = connection->uid.value_or(unknownPeer);
        const auto now = Clock::now();
        connection->lifetimeEnd = now + limits.connectionLifetime;
        connection->parkedUntil = std::min(now + limits.handshakeTimeout, connection->lifetimeEnd);
        connection->requestsLeft = limits.maxRequestsPerConnection;
        connection->ssl = SSL_new(server.context_);
        if (connection->ssl == nullptr || SSL_set_fd(connection->ssl, fd) != 1)
            return;

        const std::lock_guard<std::mutex> lock(mutex);
        if (stopped)
            return;
        // A user at its limit makes room by closing its own oldest silent connection; when all
        // users together are at the limit, the user with the most connections makes room.
        if (peers[connection->peer].open >= limits.maxConnectionsPerPeer && !evictSilent(connection->peer))
            return;
        if (open >= limits.maxConnections && !evictSilent(busiestPeer()))
            return;
        ++peers[connection->peer].open;
        ++open;
        park(std::move(connection));
    }

private:
    struct Counts {
        std::size_t open = 0;
        std::size_t active = 0;
    };
    enum class Outcome { park, drain, close };

    // Under `mutex`.
    void park(std::unique_ptr<Connection> connection) {
        connection->parkedAt = Clock::now();
        const int fd = connection->fd;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        event.data.fd = fd;
        parked[fd] = std::move(connection);
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
            drop(takeParked(fd));
    }

    // Under `mutex`.
    std::unique_ptr<Connection> takeParked(int fd) {
        const auto it = parked.find(fd);
        if (it == parked.end())
            return nullptr;
        auto connection = std::move(it->second);
        parked.erase(it);
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
        return connection;
    }

    // Under `mutex`: closes a connection that is no longer on a worker.
    void drop(std::unique_ptr<Connection> connection) {
        if (!connection)
            return;
        const auto it = peers.find(connection->peer);
        if (it != peers.end()) {
            --it->second.open;
            if (it->second.open == 0 && it->second.active == 0)
                peers.erase(it);
        }
        --open;
        if (connection->phase == Connection::Phase::idle) {
            ERR_clear_error();
            SSL_shutdown(connection->ssl);
        }
    }

    // Under `mutex`.
    bool evictSilent(uid_t peer) {
        int oldest = -1;
        Clock::time_point since = Clock::time_point::max();
        for (const auto& [fd, connection] : parked)
            if (connection->peer == peer && connection->parkedAt < since) {
                oldest = fd;
                since = connection->parkedAt;
            }
        if (oldest < 0)
            return false;
        drop(takeParked(oldest));
        return true;
    }

    // Under `mutex`.
    uid_t busiestPeer() const {
        uid_t busiest = unknownPeer;
        std::size_t most = 0;
        for (const auto& [peer, counts] : peers)
            if (counts.open > most) {
                busiest = peer;
                most = counts.open;
            }
        return busiest;
    }

    // Under `mutex`: the oldest runnable connection whose user may have one more worker.
    std::unique_ptr<Connection> takeRunnable() {
        for (auto it = runnable.begin(); it != runnable.end(); ++it) {
            Counts& counts = peers[(*it)->peer];
            if (counts.active < limits.maxActivePerPeer) {
                ++counts.active;
                auto connection = std::move(*it);
                runnable.erase(it);
                return connection;
            }
        }
        return nullptr;
    }

    void work() {
        for (;;) {
            std::unique_ptr<Connection> connection;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [&] {
                    if (stopped)
                        return true;
                    connection = takeRunnable();
                    return connection != nullptr;
                });
                if (!connection)
                    return;
            }
            Outcome outcome = Outcome::close;
            try {
                outcome = serve(*connection);
            } catch (...) {
                // A connection's failure ends that connection only.
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                --peers[connection->peer].active;
                if (stopped) {
                    drop(std::move(connection));
                    return;
                }
                if (outcome == Outcome::drain) {
                    ::shutdown(connection->fd, SHUT_WR);
                    connection->phase = Connection::Phase::draining;
                    connection->parkedUntil = Clock::now() + drainTime;
                }
                if (outcome == Outcome::close)
                    drop(std::move(connection));
                else
                    park(std::move(connection));
            }
            ready.notify_all();
        }
    }

    // The parking thread: hands connections that have something to read to the workers, drops
    // the unread rest of refused bodies, and closes whatever waited too long.
    void watch() {
        epoll_event events[64];
        for (;;) {
            const int n = ::epoll_wait(epollFd, events, 64, 100);
            if (n < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            bool woke = false;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (stopped)
                    return;
                for (int i = 0; i < n; ++i) {
                    const int fd = events[i].data.fd;
                    const auto it = parked.find(fd);
                    if (it == parked.end())
                        continue;
                    if (it->second->phase == Connection::Phase::draining) {
                        if (!drain(*it->second))
                            drop(takeParked(fd));
                        continue;
                    }
                    runnable.push_back(takeParked(fd));
                    woke = true;
                }
                // The service's shutdown reaches this loop's connections from here.
                if (server.stopping_)
                    halting = true;
                const auto now = Clock::now();
                std::vector<int> expired;
                for (const auto& [fd, connection] : parked)
                    if (now >= connection->parkedUntil || halting)
                        expired.push_back(fd);
                for (const int fd : expired)
                    drop(takeParked(fd));
            }
            if (woke)
                ready.notify_all();
        }
    }

    // Under `mutex`: reads and drops what has come; false when the connection is done with.
    bool drain(Connection& connection) {
        char buffer[16384];
        for (int round = 0; round < 4; ++round) {
            const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n <= 0)
                return false;
            connection.drained += static_cast<std::size_t>(n);
            if (connection.drained >= maxDrainBytes)
                return false;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        event.data.fd = connection.fd;
        return ::epoll_ctl(epollFd, EPOLL_CTL_MOD, connection.fd, &event) == 0;
    }

    // Runs a connection on a worker while it has bytes to handle.
    Outcome serve(Connection& connection) {
        SSL* ssl = connection.ssl;
        const int fd = connection.fd;
        const std::atomic<bool>& stopping = halting;
        if (connection.phase == Connection::Phase::handshake) {
            for (;;) {
                ERR_clear_error();
                const int n = SSL_accept(ssl);
                if (n == 1)
                    break;
                const int error = SSL_get_error(ssl, n);
                if (error == SSL_ERROR_WANT_READ)
                    return Outcome::park; // until the handshake's own deadline
                if (error != SSL_ERROR_WANT_WRITE || !waitFor(fd, POLLOUT, connection.parkedUntil, stopping))
                    return Outcome::close;
            }
            connection.phase = Connection::Phase::idle;
        }

        ConnectionState state;
        state.peerUid = connection.uid;
        tCurrentConnection = &state;
        struct Reset {
            ~Reset() { tCurrentConnection = nullptr; }
        } reset;
        TlsStream stream(ssl, fd, limits, stopping, connection.lifetimeEnd, state);
        for (;;) {
            const auto now = Clock::now();
            if (stopping || connection.requestsLeft == 0 || now >= connection.lifetimeEnd)
                return Outcome::close;
            if (SSL_has_pending(ssl) == 0 && !readableNow(fd)) {
                connection.parkedUntil = std::min(now + limits.keepAliveTimeout, connection.lifetimeEnd);
                return Outcome::park;
            }
            state = ConnectionState{};
            state.peerUid = connection.uid;
            stream.beginRequest();
            bool connectionClosed = false;
            bool ok = false;
            try {
                ok = server.process_request(stream, connection.requestsLeft == 1 || stopping, connectionClosed,
                                            [ssl](httplib::Request& request) { request.ssl = ssl; });
            } catch (...) {
                ok = false;
            }
            --connection.requestsLeft;
            if (state.closeAfterResponse)
                return stopping ? Outcome::close : Outcome::drain;
            if (!ok || connectionClosed || stream.broken()) {
                if (!ok || stream.broken())
                    connection.phase = Connection::Phase::handshake; // no close_notify on a broken one
                return Outcome::close;
            }
        }
    }

    TlsServer& server;
    const ConnectionLimits& limits;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::unique_ptr<Connection>> runnable;
    std::unordered_map<int, std::unique_ptr<Connection>> parked;
    std::unordered_map<uid_t, Counts> peers;
    std::size_t open = 0;
    int epollFd = -1;
    bool stopped = false;
    std::atomic<bool> halting{false}; // connections on workers end at once
    std::vector<std::thread> workers;
    std::thread parker;
};

ConnectionState* currentConnection() {
    return tCurrentConnection;
}

TlsServer::TlsServer(SSL_CTX* context, ConnectionLimits limits) : context_(context), limits_(limits) {
    SSL_CTX_up_ref(context_);
    new_task_queue = [this] { return new Scheduler(*this); };
    // Only for the Keep-Alive header the library writes: the scheduler applies them.
    set_keep_alive_max_count(limits_.maxRequestsPerConnection);
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.keepAliveTimeout).count());
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would let a second
    // instance bind the same port and receive half of the connections.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

TlsServer::~TlsServer() {
    SSL_CTX_free(context_);
}

bool TlsServer::is_valid() const {
    return context_ != nullptr;
}

void TlsServer::beginShutdown() {
    stopping_ = true;
}

bool TlsServer::process_and_close_socket(socket_t sock) {
    Scheduler* scheduler = scheduler_.load();
    if (scheduler == nullptr || stopping_) {
        ::close(sock);
        return false;
    }
    scheduler->admit(sock);
    return true;
}

} // namespace localservice
