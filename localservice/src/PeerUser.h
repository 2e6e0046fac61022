#pragma once

// Which user of this computer is at the other end of a loopback TCP connection.

#include <sys/types.h>

#include <optional>

namespace localservice {

// The user owning the client's end of the connection accepted as `fd`, asked of the kernel by the
// connection's exact addresses and ports (sock_diag); when that interface is missing, looked up
// in /proc/net/tcp and /proc/net/tcp6 (a client on an IPv6 socket connected to ::ffff:127.0.0.1
// is listed in the second). nullopt whenever the owner cannot be established: whoever grants
// anything must then treat the peer as a stranger.
std::optional<uid_t> peerUid(int fd);

} // namespace localservice
