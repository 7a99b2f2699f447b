/*
 * Checks the table parser on made-up kernel text, without opening a connection or reading /proc.
 * The rows vary one thing at a time, such as the owner, state, direction, port or address, and
 * expect either the uid from the matching row or nothing.
 */
#include "bridge/connection_owner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::bridge {
namespace {

// Lines as the kernel writes them; 4D6C is port 19820, 9C40 the client's
// port 40000; 01 is established, 03 a connection not yet accepted, 0A LISTEN.
const std::string kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
// Builds one row with the padding the parser has to skip. The uid lands in the eighth column, and
// the fields after it are filler.
std::string entry(const std::string& local, const std::string& remote, const std::string& state, int uid) {
  return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " +
         std::to_string(uid) + "        0 12345 1 0000000000000000 100 0 0 10 0\n";
}

TEST(ConnectionOwnerTest, FindsTheOwnerOfTheServerEndOfOneConnection) {
  const std::string v4Server = "0100007F:4D6C", v4Client = "0100007F:9C40";
  // The IPv4-mapped form: the last eight digits are the same 0100007F as in the IPv4 table.
  const std::string v6Server = "0000000000000000FFFF00000100007F:4D6C";
  const std::string v6Client = "0000000000000000FFFF00000100007F:9C40";
  struct Case {
    const char* name;
    std::string table;
    std::optional<uid_t> owner;
  };
  // The parser does not look at the state, so both 01 and 03 match. Listeners drop out because
  // their remote end is 00000000:0000. The uids 1000 and 65534 are simply reported; deciding which
  // is foreign happens elsewhere.
  const std::vector<Case> cases = {
      {"nothing", kHeader, std::nullopt},
      {"accepted by our own server", kHeader + entry(v4Server, v4Client, "01", 1000), 1000},
      {"accepted by another user", kHeader + entry(v4Server, v4Client, "01", 65534), 65534},
      {"waiting in another user's queue", kHeader + entry(v4Server, v4Client, "03", 65534), 65534},
      {"another user's IPv6 wildcard listener took it", kHeader + entry(v6Server, v6Client, "01", 65534), 65534},
      {"our own end of the connection is not the server's",
       kHeader + entry(v4Client, v4Server, "01", 1000), std::nullopt},
      {"only listeners on the port", kHeader + entry(v4Server, "00000000:0000", "0A", 1000), std::nullopt},
      {"another client's connection to the port",
       kHeader + entry(v4Server, "0100007F:9C41", "01", 1000), std::nullopt},
      {"the same ports between other addresses",
       kHeader + entry("0200007F:4D6C", "0200007F:9C40", "01", 65534), std::nullopt},
      {"the right one among others",
       kHeader + entry(v4Server, "0100007F:9C41", "01", 65534) + entry(v4Client, v4Server, "01", 1000) +
           entry(v4Server, v4Client, "01", 1000),
       1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 40000 is 9C40 in hexadecimal, so the rows with 9C41 belong to a client on port 40001 and
    // must not match.
    EXPECT_EQ(serverEndOwnerIn(c.table, 19820, 40000), c.owner);
  }
}

}  // namespace
}  // namespace vexa::bridge
