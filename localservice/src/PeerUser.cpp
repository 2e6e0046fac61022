#include "PeerUser.h"

#include "Util.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace localservice {

namespace {

// An IPv4 endpoint as the kernel's table writes it: the address as one hexadecimal number of its
// bytes in memory order, the port in hexadecimal.
std::optional<std::string> tableEndpoint(const std::string& address, int port) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1 || port < 0 || port > 65535)
        return std::nullopt;
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(parsed.s_addr), static_cast<unsigned>(port));
    return std::string(text);
}

} // namespace

PeerUser peerUser(const std::string& peerAddress, int peerPort, const std::string& localAddress, int localPort) {
    const auto peer = tableEndpoint(peerAddress, peerPort);
    const auto local = tableEndpoint(localAddress, localPort);
    if (!peer || !local)
        return PeerUser::unknown;
    const auto table = readSmallFile("/proc/net/tcp", 64u << 20);
    if (!table)
        return PeerUser::unknown;
    std::istringstream lines(*table);
    std::string line;
    std::getline(lines, line); // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, ownEnd, otherEnd, state, queues, timer, retransmits;
        long long uid = -1;
        // The client's own socket: its local end is the peer, its remote end is us.
        if (!(fields >> slot >> ownEnd >> otherEnd >> state >> queues >> timer >> retransmits >> uid))
            continue;
        if (ownEnd == *peer && otherEnd == *local)
            return uid == static_cast<long long>(::geteuid()) ? PeerUser::same : PeerUser::other;
    }
    return PeerUser::unknown;
}

} // namespace localservice
