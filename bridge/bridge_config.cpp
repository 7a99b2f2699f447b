/*
 * Loads the token and port from a JSON file after checking who could have written it. A file that
 * cannot be opened, is refused or does not parse gives the default configuration instead of an
 * error, so callers have to test for an empty token themselves.
 */
#include "bridge/bridge_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "base/json.h"
#include "base/paths.h"
#include "bridge/bridge_output.h"

namespace vexa::bridge {
namespace {

// The token goes wherever the file says the server listens, so a file that
// someone else can rewrite could hand the token to them.
std::optional<std::string> readTrustedFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  // The checks use the open descriptor, not the path, so the file examined is the file read even
  // if the path is replaced in between. Mode 0620 leaves the group write bit set and is refused;
  // 0644 passes.
  bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                 (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (!trusted) {
    ::close(fd);
    logBridgeMessage("WARN: ignoring ~/.vexa/config.json: it is writable by other users");
    return std::nullopt;
  }
  std::string bytes;
  char buffer[8192];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

}  // namespace

BridgeConfig readBridgeConfig(const std::filesystem::path& file) {
  BridgeConfig config;
  auto bytes = readTrustedFile(file);
  if (!bytes) return config;
  auto root = base::parseJson(*bytes);
  if (!root || !root->is_object()) return config;
  // The two fields are judged separately: a token of 42 with port 20001 gives an empty token and
  // port 20001.
  if (auto it = root->find("token"); it != root->end() && it->is_string())
    config.token = it->get<std::string>();
  if (auto it = root->find("port"); it != root->end() && it->is_number_integer()) {
    // Held in a wide type until the range check, so 70000 is rejected before it is narrowed.
    auto port = it->get<long long>();
    if (port > 0 && port <= 65535) config.port = static_cast<int>(port);
  }
  return config;
}

BridgeConfig readBridgeConfig() { return readBridgeConfig(base::vexaHome() / "config.json"); }

}  // namespace vexa::bridge
