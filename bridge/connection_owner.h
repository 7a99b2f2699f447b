#pragma once
// Who owns the server end of a loopback connection the bridge has opened,
// read from the kernel's socket tables once the connection is open: the
// token goes only to a server of the bridge's own user, judged on the very
// connection that would carry it.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vexa::bridge {

// The owner of the socket at 127.0.0.1:serverPort whose peer is
// 127.0.0.1:clientPort, IPv4 or IPv4-mapped IPv6; for a connection not yet
// accepted the kernel shows the listener's owner.
std::optional<uid_t> serverEndOwner(int serverPort, int clientPort);

// One table's text ("/proc/net/tcp" or "/proc/net/tcp6" format), for tests.
std::optional<uid_t> serverEndOwnerIn(std::string_view table, int serverPort, int clientPort);

// Why nothing may be written on the open connection from clientPort: its
// server end belongs to another user, or cannot be found.
std::optional<std::string> foreignServerEnd(int clientPort, int serverPort);

}  // namespace vexa::bridge
