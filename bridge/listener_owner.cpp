/*
 * Finds who listens on a port by reading the kernel's TCP tables. listenerOwners reads the IPv4
 * and IPv6 tables, listenerOwnersIn judges each text row by row, and merge joins the two results.
 * A row that is too short or has an unreadable port or user id is skipped.
 */
#include "bridge/listener_owner.h"

#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

#include "base/file_util.h"

namespace vexa::bridge {
namespace {

constexpr std::string_view listenState = "0A";

// Runs of spaces count as one separator, so column padding gives no empty fields. The views point
// into the line, which must outlive them.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

void merge(ListenerOwners& into, const ListenerOwners& more) {
  into.anyListener = into.anyListener || more.anyListener;
  // The first foreign user found stays, so the IPv4 table has precedence over the IPv6 one.
  if (!into.foreignUid) into.foreignUid = more.foreignUid;
}

}  // namespace

ListenerOwners listenerOwnersIn(std::string_view table, int port, uid_t self) {
  ListenerOwners owners;
  std::size_t at = table.find('\n');  // the first line names the columns
  while (at != std::string_view::npos && at < table.size()) {
    std::size_t end = table.find('\n', at + 1);
    std::string_view line = table.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
    // Moved on before any continue below, so a skipped row can't be read again; npos after the
    // last row ends the loop.
    at = end;
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    auto columns = fields(line);
    if (columns.size() < 8 || columns[3] != listenState) continue;
    std::string_view local = columns[1];
    std::size_t colon = local.rfind(':');
    if (colon == std::string_view::npos) continue;
    int localPort = 0;
    std::string_view portHex = local.substr(colon + 1);
    // The port is in hexadecimal, the user id below in decimal: "0100007F:4D6C" gives 4D6C, which
    // is 19820.
    if (std::from_chars(portHex.data(), portHex.data() + portHex.size(), localPort, 16).ec != std::errc() ||
        localPort != port)
      continue;
    uid_t uid = 0;
    std::string_view uidText = columns[7];
    if (std::from_chars(uidText.data(), uidText.data() + uidText.size(), uid).ec != std::errc()) continue;
    owners.anyListener = true;
    if (uid != self && !owners.foreignUid) owners.foreignUid = uid;
  }
  return owners;
}

ListenerOwners listenerOwners(int port) {
  ListenerOwners owners;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (auto text = base::readFile(table)) merge(owners, listenerOwnersIn(*text, port, ::getuid()));
  }
  return owners;
}

}  // namespace vexa::bridge
