#include "PeerUser.h"

#include "Util.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace localservice {

namespace {

struct Endpoints {
    // IPv4 in network byte order: the service listens on 127.0.0.1 only.
    std::uint32_t peerAddress = 0;
    std::uint16_t peerPort = 0; // network byte order
    std::uint32_t localAddress = 0;
    std::uint16_t localPort = 0;
};

std::optional<Endpoints> endpointsOf(int fd) {
    sockaddr_in peer{};
    sockaddr_in local{};
    socklen_t peerLength = sizeof peer;
    socklen_t localLength = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || peer.sin_family != AF_INET ||
        local.sin_family != AF_INET)
        return std::nullopt;
    return Endpoints{peer.sin_addr.s_addr, peer.sin_port, local.sin_addr.s_addr, local.sin_port};
}

enum class Diag { found, absent, unavailable };

// One exact lookup of the client's socket: its own end is our peer, its other end is us. The
// kernel's IPv4 lookup also finds an IPv6 socket connected to a v4-mapped address.
Diag askKernel(const Endpoints& e, uid_t& uid) {
    const int sock = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (sock < 0)
        return Diag::unavailable;
    timeval timeout{1, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = e.peerPort;
    message.request.id.idiag_dport = e.localPort;
    message.request.id.idiag_src[0] = e.peerAddress;
    message.request.id.idiag_dst[0] = e.localAddress;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(sock);
        return Diag::unavailable;
    }
    alignas(nlmsghdr) char buffer[8192];
    ssize_t n;
    do
        n = ::recv(sock, buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    ::close(sock);
    if (n < 0)
        return Diag::unavailable;
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, static_cast<unsigned>(n));
         header = NLMSG_NEXT(header, n)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            // ENOENT: the kernel has no such socket (the client is gone). Anything else: the
            // interface is missing or refused.
            return header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT ? Diag::absent
                                                                                                  : Diag::unavailable;
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* answer = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // An IPv6 socket connected to a v4-mapped address answers with its IPv6 form.
        const bool mapped = answer->idiag_family == AF_INET6;
        const auto address = [mapped](const __be32* words) {
            if (!mapped)
                return std::optional<std::uint32_t>(words[0]);
            if (words[0] != 0 || words[1] != 0 || words[2] != htonl(0xffff))
                return std::optional<std::uint32_t>();
            return std::optional<std::uint32_t>(words[3]);
        };
        if (answer->id.idiag_sport != e.peerPort || answer->id.idiag_dport != e.localPort ||
            address(answer->id.idiag_src) != e.peerAddress || address(answer->id.idiag_dst) != e.localAddress)
            continue;
        // A client that has already closed leaves a timewait entry, which names no owner (it
        // reads as uid 0): that is no answer.
        if (answer->idiag_state == TCP_TIME_WAIT || answer->idiag_inode == 0)
            return Diag::absent;
        uid = answer->idiag_uid;
        return Diag::found;
    }
    return Diag::absent;
}

// How the kernel's tables write an IPv4 endpoint (the address as one hexadecimal number of its
// bytes in memory order), or the v4-mapped IPv6 endpoint in tcp6 (four such words).
std::string tableEndpoint(std::uint32_t address, std::uint16_t port, bool mapped) {
    char text[48];
    std::snprintf(text, sizeof text, "%s%08X:%04X", mapped ? "0000000000000000FFFF0000" : "",
                  static_cast<unsigned>(address), static_cast<unsigned>(ntohs(port)));
    return text;
}

std::optional<uid_t> askTables(const Endpoints& e) {
    for (const bool mapped : {false, true}) {
        // A table too large to read whole leaves the owner unknown, never guessed.
        const auto table = readSmallFile(mapped ? "/proc/net/tcp6" : "/proc/net/tcp", 64u << 20);
        if (!table)
            continue;
        const std::string peer = tableEndpoint(e.peerAddress, e.peerPort, mapped);
        const std::string local = tableEndpoint(e.localAddress, e.localPort, mapped);
        std::istringstream lines(*table);
        std::string line;
        std::getline(lines, line); // the column titles
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, ownEnd, otherEnd, state, queues, timer, retransmits;
            long long uid = -1, timeout = 0, inode = 0;
            if (!(fields >> slot >> ownEnd >> otherEnd >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode))
                continue;
            // A timewait entry (state 06, no inode) names no owner.
            if (ownEnd == peer && otherEnd == local && uid >= 0 && inode != 0 && state != "06")
                return static_cast<uid_t>(uid);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<uid_t> peerUid(int fd) {
    const auto endpoints = endpointsOf(fd);
    if (!endpoints)
        return std::nullopt;
    uid_t uid = 0;
    switch (askKernel(*endpoints, uid)) {
    case Diag::found:
        return uid;
    case Diag::absent:
        return std::nullopt;
    case Diag::unavailable:
        break;
    }
    return askTables(*endpoints);
}

} // namespace localservice
