#pragma once

// Which user of this computer is at the other end of a loopback TCP connection.

#include <sys/types.h>

#include <optional>
#include <string>

namespace localservice {

enum class PeerUser { same, other, unknown };

// Looks the client's socket up in the kernel's table of TCP sockets (/proc/net/tcp): `same` when
// it belongs to this process's user, `other` when to another one, `unknown` when the table cannot
// be read or does not list the connection.
PeerUser peerUser(const std::string& peerAddress, int peerPort, const std::string& localAddress, int localPort);

} // namespace localservice
