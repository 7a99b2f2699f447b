/*
 * Finds which user owns the server's end of a loopback connection by searching the kernel's TCP
 * tables for the row with exactly that pair of ports. The table parser works on plain text, and
 * the callers above it read the files and turn the owner into a decision. An empty result from the
 * last step means the connection may be used; a text is the reason it may not.
 */
#include "bridge/connection_owner.h"

#include <unistd.h>

#include <charconv>
#include <vector>

#include "base/file_util.h"

namespace vexa::bridge {
namespace {

// Runs of spaces count as one separator, since the kernel pads its columns. The views point into
// the given line and last only as long as the table's text.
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

// "ADDRESS:PORT" naming 127.0.0.1 (as itself or IPv4-mapped) and the port.
bool isLoopbackEnd(std::string_view end, int port) {
  std::size_t colon = end.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view address = end.substr(0, colon);
  if (address != "0100007F" && address != "0000000000000000FFFF00000100007F") return false;
  int value = 0;
  std::string_view portHex = end.substr(colon + 1);
  auto [last, ec] = std::from_chars(portHex.data(), portHex.data() + portHex.size(), value, 16);
  // The whole text must be hexadecimal: 4D6C gives 19820, while trailing characters make the match
  // fail.
  return ec == std::errc() && last == portHex.data() + portHex.size() && value == port;
}

}  // namespace

std::optional<uid_t> serverEndOwnerIn(std::string_view table, int serverPort, int clientPort) {
  std::size_t at = table.find('\n');  // the first line names the columns
  while (at != std::string_view::npos && at < table.size()) {
    std::size_t end = table.find('\n', at + 1);
    std::string_view line = table.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
    // Moved on before the tests below, so a skipped row cannot be read again. Here `at` is the
    // line feed before the next row, or npos after the last.
    at = end;
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    auto columns = fields(line);
    // The direction matters: the bridge's own end of the connection is listed with the two
    // addresses swapped, and accepting it would report the bridge's user as the server's owner.
    if (columns.size() < 8 || !isLoopbackEnd(columns[1], serverPort) || !isLoopbackEnd(columns[2], clientPort))
      continue;
    uid_t uid = 0;
    std::string_view uidText = columns[7];
    if (std::from_chars(uidText.data(), uidText.data() + uidText.size(), uid).ec != std::errc()) continue;
    return uid;
  }
  return std::nullopt;
}

std::optional<uid_t> serverEndOwner(int serverPort, int clientPort) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    if (auto text = base::readFile(table))
      if (auto owner = serverEndOwnerIn(*text, serverPort, clientPort)) return owner;
  return std::nullopt;
}

std::optional<std::string> foreignServerEnd(int clientPort, int serverPort) {
  auto owner = serverEndOwner(serverPort, clientPort);
  // An owner that cannot be found is treated as foreign, so a missing row or an unreadable table
  // blocks the connection.
  if (!owner) return "who holds port " + std::to_string(serverPort) + " cannot be told; the token was not sent";
  if (*owner == ::getuid()) return std::nullopt;
  return "port " + std::to_string(serverPort) + " is held by another user (uid " + std::to_string(*owner) +
         "); the token was not sent";
}

}  // namespace vexa::bridge
