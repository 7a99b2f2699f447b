#pragma once
// Who listens on a loopback port, read from the kernel's socket tables, so
// the bridge hands its token only to a server of its own user.
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace vexa::bridge {

struct ListenerOwners {
  bool anyListener = false;
  // The first listener on the port that belongs to another user.
  std::optional<uid_t> foreignUid;
};

// Every listening TCP socket on the port, IPv4 and IPv6, whatever address
// it is bound to: a wildcard listener receives 127.0.0.1's connections too.
ListenerOwners listenerOwners(int port);

// One table's text ("/proc/net/tcp" or "/proc/net/tcp6" format), for tests.
ListenerOwners listenerOwnersIn(std::string_view table, int port, uid_t self);

}  // namespace vexa::bridge
