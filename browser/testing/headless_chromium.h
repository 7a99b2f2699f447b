#pragma once
// A real headless Chromium for tests: the closed-network flags, a fresh
// profile, a DevTools port of its own (chosen by the browser unless given).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/process.h"
#include "base/result.h"

namespace vexa::testing {

class HeadlessChromium {
 public:
  struct Options {
    std::optional<std::filesystem::path> userDataDir{};  // default: a fresh temporary folder
    uint16_t port = 0;                                   // 0: the browser picks one
    std::vector<std::string> extraArguments{};           // e.g. --host-resolver-rules=…
  };

  static Result<HeadlessChromium> start(const Options& options);
  static Result<HeadlessChromium> start() { return start(Options{}); }
  HeadlessChromium(HeadlessChromium&& other) noexcept
      : process_(std::move(other.process_)),
        ownedProfile_(std::exchange(other.ownedProfile_, {})),
        port_(other.port_) {
    other.process_.reset();
  }
  ~HeadlessChromium();

  uint16_t port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  // The first page target's WebSocket, as "/json" lists it.
  std::string pageWebSocketURL() const;
  std::string browserWebSocketURL() const;
  // The browser's exit code once it has ended within the limit.
  std::optional<int> waitExit(std::chrono::milliseconds limit) { return process_->waitFor(limit); }

 private:
  HeadlessChromium() = default;
  std::optional<base::Subprocess> process_;
  std::filesystem::path ownedProfile_;
  uint16_t port_ = 0;
};

}  // namespace vexa::testing
