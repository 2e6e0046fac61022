/*
 * Lets one process per folder act as the primary and passes the arguments of later starts to it
 * over a Unix socket. A file lock decides who is primary; the socket only carries messages. The
 * constructor takes the lock and listens, or else connects to the holder, repeating both until one
 * succeeds or its patience runs out. The primary collects hand-offs through acceptHandOff, one
 * connection per call, and a sender counts its arguments as delivered only after the reply byte
 * arrives. Both ends check that the other process has the same user id.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {
namespace {

constexpr const char* lockName = "instance.lock";
constexpr const char* socketName = "instance.socket";
constexpr int peerTimeoutMs = 2000;

// The folder exists (made here if missing), is a directory and not a link, is this user's and
// only this user's.
bool ensurePrivateFolder(const std::string& folder, std::string& error) {
    // An existing folder is accepted at this point and judged by the checks below, since mkdir
    // says nothing about its owner or mode.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        error = "cannot inspect " + folder + ": " + std::strerror(errno);
        return false;
    }
    // Any permission bit for group or others refuses the folder: mode 0755 leaves 055 after the
    // mask, 0700 leaves 0.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        error = folder + " is not a private folder of this user";
        return false;
    }
    return true;
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // A path that would fill sun_path completely is refused too, so the zeroed array still ends
    // the copied path with a NUL.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

// Waits until the socket is ready for the given events or the deadline passes.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is worked out anew each round, so a signal that interrupts poll does not
        // extend the wait. Less than one millisecond truncates to 0 and counts as expired.
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return (entry.revents & events) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

bool sendAll(int fd, const void* data, size_t size, std::chrono::steady_clock::time_point deadline) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_DONTWAIT makes a full socket buffer report EAGAIN even on a blocking socket, so the
        // waiting happens in waitFor under the deadline. MSG_NOSIGNAL turns a closed peer into an
        // error return instead of a SIGPIPE.
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<size_t>(sent);
        } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool receiveAll(int fd, void* data, size_t size, std::chrono::steady_clock::time_point deadline) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(fd, bytes, size, MSG_DONTWAIT);
        if (got > 0) {
            bytes += got;
            size -= static_cast<size_t>(got);
        } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd, POLLIN, deadline))
                return false;
        } else {
            // A result of 0 also ends here: the peer closed before sending all the bytes.
            return false;
        }
    }
    return true;
}

// A hand-off is a count followed by length-prefixed arguments, all as 32-bit little-endian
// numbers; the running instance answers with one byte.
std::string encode(const std::vector<std::string>& arguments) {
    // The single argument "a.wav" becomes 13 bytes: 01 00 00 00, then 05 00 00 00, then its five
    // characters.
    std::string out;
    auto put = [&out](uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    put(static_cast<uint32_t>(arguments.size()));
    for (const auto& argument : arguments) {
        put(static_cast<uint32_t>(argument.size()));
        out += argument;
    }
    return out;
}

uint32_t decode32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

} // namespace

std::string SingleInstance::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty or relative value is ignored. The fallback carries the user id, so that users do
    // not share one folder in /tmp.
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/varnu-stems";
    return "/tmp/varnu-stems-" + std::to_string(::getuid());
}

SingleInstance::SingleInstance(const std::vector<std::string>& arguments, std::chrono::milliseconds patience,
                               const std::string& folder) {
    if (!ensurePrivateFolder(folder, errorText))
        return;
    socketPath = folder + "/" + socketName;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // The lock is tried again on each round, so if the holder exits while this process waits,
        // this one takes over.
        if (becomePrimary(folder)) {
            currentRole = Role::primary;
            return;
        }
        if (lockFile >= 0)
            return; // the lock is ours but the socket could not be made: run alone (errorText says why)
        if (handOver(folder, arguments)) {
            currentRole = Role::handedOver;
            return;
        }
        // Checked after both attempts, so even zero patience gives one full round.
        if (std::chrono::steady_clock::now() >= deadline) {
            errorText = "the running instance does not answer";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

SingleInstance::~SingleInstance() {
    if (listener >= 0) {
        // Unlinked while the lock is still held, so a successor never loses its fresh socket.
        ::unlink(socketPath.c_str());
        ::close(listener);
    }
    if (lockFile >= 0)
        ::close(lockFile);
}

bool SingleInstance::becomePrimary(const std::string& folder) {
    const std::string lockPath = folder + "/" + lockName;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        errorText = "cannot open " + lockPath + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // From here the lock is held until the destructor closes this descriptor. The constructor also
    // reads it to tell a failed socket from a lock held elsewhere, so it stays set on the failure
    // returns below.
    lockFile = fd;
    // A socket left by a crashed holder is stale: the lock says nobody listens on it.
    ::unlink(socketPath.c_str());
    sockaddr_un address{};
    if (!fillAddress(socketPath, address)) {
        errorText = "the socket path is too long: " + socketPath;
        return false;
    }
    // Non-blocking, so acceptHandOff returns at once when nobody is waiting to connect.
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 16) != 0) {
        errorText = "cannot listen on " + socketPath + ": " + std::strerror(errno);
        if (listener >= 0)
            ::close(listener);
        listener = -1;
        return false;
    }
    return true;
}

bool SingleInstance::handOver(const std::string&, const std::vector<std::string>& arguments) {
    sockaddr_un address{};
    if (!fillAddress(socketPath, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool delivered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        // The socket sits in a folder only this user can enter, but the listener is checked too: a
        // hand-off goes only to a process of this user.
        ucred peer{};
        socklen_t length = sizeof(peer);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(peerTimeoutMs);
        const std::string message = encode(arguments);
        char acknowledgement = 0;
        // The chain stops at its first failure: nothing is sent until the user id matches, and the
        // reply is awaited only after the whole message has gone.
        delivered = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid() &&
                    sendAll(fd, message.data(), message.size(), deadline) &&
                    receiveAll(fd, &acknowledgement, 1, deadline) && acknowledgement == 1;
    }
    ::close(fd);
    return delivered;
}

std::optional<std::vector<std::string>> SingleInstance::acceptHandOff() {
    if (listener < 0)
        return std::nullopt;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::vector<std::string>> result;
    ucred peer{};
    socklen_t length = sizeof(peer);
    // One deadline covers the whole exchange, so a slow sender holds the caller for about two
    // seconds at most, however many arguments it announces.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(peerTimeoutMs);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid()) {
        unsigned char header[4];
        if (receiveAll(fd, header, 4, deadline) && decode32(header) <= maxArguments) {
            const uint32_t count = decode32(header);
            std::vector<std::string> arguments;
            size_t total = 0;
            bool ok = true;
            for (uint32_t i = 0; ok && i < count; ++i) {
                ok = receiveAll(fd, header, 4, deadline);
                const uint32_t size = ok ? decode32(header) : 0;
                total += size;
                // The running total is tested before the string is allocated, so an oversized
                // length prefix costs no memory. It counts the argument bytes only, not the
                // prefixes.
                ok = ok && total <= maxBytes;
                std::string argument(ok ? size : 0, '\0');
                ok = ok && receiveAll(fd, argument.data(), size, deadline);
                if (ok)
                    arguments.push_back(std::move(argument));
            }
            const char acknowledgement = 1;
            // The result is set only once the reply has been sent; without a reply the sender does
            // not count the arguments as delivered and may send them again. A count of 0 gives an
            // empty list, which is distinct from nullopt.
            if (ok && sendAll(fd, &acknowledgement, 1, deadline))
                result = std::move(arguments);
        }
    }
    ::close(fd);
    return result;
}

} // namespace platform
