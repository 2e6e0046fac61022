#include "TlsServer.h"

#include <openssl/err.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace localservice {

namespace {

using Clock = std::chrono::steady_clock;

thread_local ConnectionState* tCurrentConnection = nullptr;
// Set on the accepting thread while it runs a connection it has no room for: that connection is
// closed at once.
thread_local bool tRefusing = false;

// A fixed number of threads serving connections, and a bounded queue of accepted ones waiting.
class BoundedPool final : public httplib::TaskQueue {
public:
    BoundedPool(std::size_t threads, std::size_t maxWaiting) : maxWaiting(maxWaiting) {
        for (std::size_t i = 0; i < threads; ++i)
            workers.emplace_back([this] { work(); });
    }
    ~BoundedPool() override { shutdown(); }

    void enqueue(std::function<void()> task) override {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!stopped && waiting.size() < maxWaiting) {
                waiting.push_back(std::move(task));
                lock.unlock();
                ready.notify_one();
                return;
            }
        }
        tRefusing = true;
        runGuarded(task);
        tRefusing = false;
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopped)
                return;
            stopped = true;
        }
        ready.notify_all();
        for (auto& worker : workers)
            worker.join();
        workers.clear();
    }

private:
    static void runGuarded(const std::function<void()>& task) {
        try {
            task();
        } catch (...) {
            // A connection's failure ends that connection only.
        }
    }

    void work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [this] { return stopped || !waiting.empty(); });
                if (waiting.empty())
                    return;
                task = std::move(waiting.front());
                waiting.pop_front();
            }
            runGuarded(task);
        }
    }

    const std::size_t maxWaiting;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> waiting;
    std::vector<std::thread> workers;
    bool stopped = false;
};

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
        headerBytes = 0;
        lineIndex = 0;
        headerCount = 0;
        pending.clear();
        pendingOffset = 0;
        headerDeadline = Clock::now() + limits.headerTimeout;
    }

    bool is_readable() const override { return SSL_pending(ssl) > 0 || waitFor(fd, POLLIN, readDeadline(), stopping); }

    bool is_writable() const override {
        return waitFor(fd, POLLOUT, std::min(Clock::now() + limits.writeTimeout, connectionDeadline), stopping);
    }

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
        size = std::min<size_t>(size, INT_MAX);
        const auto deadline = readDeadline();
        for (;;) {
            ERR_clear_error();
            const int n = SSL_read(ssl, ptr, static_cast<int>(size));
            if (n > 0)
                return n;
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
        const auto deadline = std::min(Clock::now() + limits.writeTimeout, connectionDeadline);
        size_t written = 0;
        while (written < size) {
            ERR_clear_error();
            const int n = SSL_write(ssl, ptr + written, static_cast<int>(std::min<size_t>(size - written, INT_MAX)));
            if (n > 0) {
                written += static_cast<size_t>(n);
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

    Clock::time_point readDeadline() const {
        auto deadline = std::min(Clock::now() + limits.readTimeout, connectionDeadline);
        if (inHeaders)
            deadline = std::min(deadline, headerDeadline);
        return deadline;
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
    bool failed = false;
};

// After a refusal the client may still be sending a body: read and drop a little of it for a
// short while before closing, so that the closing does not reset the connection under the
// answer the client has not read yet.
void lingerAndClose(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
    std::size_t drained = 0;
    char buffer[16384];
    while (drained < (4u << 20)) {
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        pollfd entry{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (::poll(&entry, 1, static_cast<int>(left + 1)) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        drained += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

ConnectionState* currentConnection() {
    return tCurrentConnection;
}

TlsServer::TlsServer(SSL_CTX* context, ConnectionLimits limits) : context_(context), limits_(limits) {
    SSL_CTX_up_ref(context_);
    const std::size_t threads = limits_.threads;
    const std::size_t maxWaiting = limits_.maxWaitingConnections;
    new_task_queue = [threads, maxWaiting] { return new BoundedPool(threads, maxWaiting); };
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would let a second
    // instance bind the same port and receive half of the connections.
    // Only for the Keep-Alive header the library writes: the connection loop below applies them.
    set_keep_alive_max_count(limits_.maxRequestsPerConnection);
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.keepAliveTimeout).count());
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
    if (tRefusing || stopping_) {
        ::close(sock);
        return false;
    }
    const int flags = ::fcntl(sock, F_GETFL, 0);
    ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

    const auto connectionDeadline = Clock::now() + limits_.connectionLifetime;
    SSL* ssl = SSL_new(context_);
    if (ssl == nullptr || SSL_set_fd(ssl, sock) != 1) {
        SSL_free(ssl);
        ::close(sock);
        return false;
    }

    bool handshakeDone = false;
    const auto handshakeDeadline = std::min(Clock::now() + limits_.handshakeTimeout, connectionDeadline);
    for (;;) {
        ERR_clear_error();
        const int n = SSL_accept(ssl);
        if (n == 1) {
            handshakeDone = true;
            break;
        }
        const int error = SSL_get_error(ssl, n);
        if (error == SSL_ERROR_WANT_READ) {
            if (!waitFor(sock, POLLIN, handshakeDeadline, stopping_))
                break;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(sock, POLLOUT, handshakeDeadline, stopping_))
                break;
        } else {
            break;
        }
    }

    bool clean = false;
    bool linger = false;
    if (handshakeDone) {
        ConnectionState state;
        tCurrentConnection = &state;
        TlsStream stream(ssl, sock, limits_, stopping_, connectionDeadline, state);
        for (std::size_t left = limits_.maxRequestsPerConnection; left > 0; --left) {
            const auto idleDeadline = std::min(Clock::now() + limits_.keepAliveTimeout, connectionDeadline);
            if (SSL_pending(ssl) == 0 && !waitFor(sock, POLLIN, idleDeadline, stopping_)) {
                clean = !stream.broken();
                break;
            }
            state = ConnectionState{};
            stream.beginRequest();
            bool connectionClosed = false;
            bool ok = false;
            try {
                ok = process_request(stream, left == 1 || stopping_, connectionClosed,
                                     [ssl](httplib::Request& request) { request.ssl = ssl; });
            } catch (...) {
                ok = false;
            }
            if (state.closeAfterResponse) {
                linger = true;
                clean = true;
                break;
            }
            if (!ok || connectionClosed || stream.broken()) {
                clean = ok && !stream.broken();
                break;
            }
            if (left == 1)
                clean = true;
        }
        tCurrentConnection = nullptr;
    }
    if (clean) {
        ERR_clear_error();
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
    if (linger && !stopping_) {
        lingerAndClose(sock);
    } else {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }
    return true;
}

} // namespace localservice
