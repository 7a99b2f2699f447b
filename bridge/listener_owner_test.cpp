/*
 * Checks listenerOwnersIn against small tables built in the kernel's layout, so no real socket is
 * needed. Each case holds the header and at most one row, and differs in address, port, state or
 * user.
 */
#include "bridge/listener_owner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::bridge {
namespace {

// Lines as the kernel writes them; 4D6C is port 19820, 0A is LISTEN, 01 is
// an established connection.
const std::string kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
std::string entry(const std::string& local, const std::string& state, int uid) {
  // Split at spaces, the user id is the eighth field, index 7, where the parser looks for it; the
  // fields after it are filler.
  return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  " +
         std::to_string(uid) + "        0 12345 1 0000000000000000 100 0 0 10 0\n";
}

TEST(ListenerOwnerTest, FindsWhoListensOnThePort) {
  struct Case {
    const char* name;
    std::string table;
    bool anyListener;
    std::optional<uid_t> foreignUid;
  };
  // A listener of our own sets anyListener but leaves foreignUid empty. Port 4D6D is 19821, one
  // off the port asked for, and state 01 is no listener, so both rows count for nothing.
  const std::vector<Case> cases = {
      {"nobody listens", kHeader, false, std::nullopt},
      {"our own listener", kHeader + entry("0100007F:4D6C", "0A", 1000), true, std::nullopt},
      {"another user's listener", kHeader + entry("0100007F:4D6C", "0A", 65534), true, 65534},
      {"another user on the wildcard address", kHeader + entry("00000000:4D6C", "0A", 1001), true, 1001},
      {"another user's listener on another port", kHeader + entry("0100007F:4D6D", "0A", 65534), false, std::nullopt},
      {"another user's connection, not a listener", kHeader + entry("0100007F:4D6C", "01", 65534), false,
       std::nullopt},
      {"IPv6 wildcard", kHeader + entry("00000000000000000000000000000000:4D6C", "0A", 65534), true, 65534},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // User 1000 plays the bridge's own user; 65534 and 1001 are therefore foreign.
    auto owners = listenerOwnersIn(c.table, 19820, 1000);
    EXPECT_EQ(owners.anyListener, c.anyListener);
    EXPECT_EQ(owners.foreignUid, c.foreignUid);
  }
}

}  // namespace
}  // namespace vexa::bridge
