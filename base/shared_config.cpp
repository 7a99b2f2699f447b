#include "base/shared_config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/file_util.h"
#include "base/paths.h"

namespace vexa::base {
namespace {

// The lock lives on a file of its own: config.json itself is replaced by
// rename on every write, which would drop a lock held on it.
class ConfigLock {
 public:
  explicit ConfigLock(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~ConfigLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

std::filesystem::path sharedConfigPath() { return vexaHome() / "config.json"; }

json readSharedConfig() {
  auto text = readFile(sharedConfigPath());
  auto parsed = text ? parseJson(*text) : std::nullopt;
  return parsed && parsed->is_object() ? std::move(*parsed) : json::object();
}

Result<void> updateSharedConfig(const std::function<void(json& config)>& change) {
  auto path = sharedConfigPath();
  ConfigLock lock(path.parent_path() / "config.json.lock");

  json config = json::object();
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto text = readFile(path);
    auto parsed = text ? parseJson(*text) : std::nullopt;
    if (parsed && parsed->is_object()) {
      config = std::move(*parsed);
    } else if (text && !text->empty()) {
      // Whatever the user had there is not lost to the rewrite.
      if (auto saved = writeFileAtomically(path.string() + ".bak", *text, 0600); !saved) return saved;
    } else if (!text && ::rename(path.c_str(), (path.string() + ".bak").c_str()) != 0) {
      return Error{"cannot keep unreadable " + path.string() + ": " + std::strerror(errno)};
    }
  }

  change(config);
  auto text = writeJsonPretty(config);
  if (!text) return Error{"config.json: value cannot be written as JSON"};
  return writeFileAtomically(path, *text + "\n", 0600);
}

}  // namespace vexa::base
