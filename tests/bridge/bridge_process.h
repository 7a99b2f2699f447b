#pragma once
// The real vexa-bridge as a child with pipes on all three streams, run with
// a home folder of the test's own.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/process.h"
#include "tests/support/stub_npx.h"

namespace vexa::testing {

class BridgeProcess {
 public:
  BridgeProcess(const std::vector<std::string>& argv, const std::filesystem::path& home)
      : process_(start(argv, home)) {}

  void send(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      ssize_t n = ::write(process_.stdinFd(), bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
  void closeStdin() { process_.closeStdin(); }

  // The next line of standard output, without its line feed.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return nextLine(process_.stdoutFd(), out_, limit);
  }
  // Standard error gathered until the limit passes or the stream ends.
  const std::string& stderrText(std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
    drain(process_.stderrFd(), err_, limit);
    return err_;
  }
  // Gathers standard error until it holds text or the limit passes.
  bool waitForStderr(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (err_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      drain(process_.stderrFd(), err_, std::chrono::milliseconds(50));
    }
    return true;
  }
  // Standard output that arrives within the limit; expected to be none.
  std::string pendingStdout(std::chrono::milliseconds limit) {
    drain(process_.stdoutFd(), out_, limit);
    return std::exchange(out_, {});
  }
  std::optional<int> waitExit(std::chrono::milliseconds limit) { return process_.waitFor(limit); }
  pid_t pid() const { return process_.pid(); }

 private:
  static base::Subprocess start(const std::vector<std::string>& argv, const std::filesystem::path& home) {
    base::Subprocess::Options options;
    options.pipeStderr = true;
    options.extraEnv["HOME"] = home.string();
    options.extraEnv["XDG_DATA_HOME"] = (home / ".local/share").string();
    options.extraEnv["PATH"] = pathWithStubNpx(home);
    auto started = base::Subprocess::start(argv, options);
    if (!started) throw std::runtime_error(started.error());
    return std::move(started.value());
  }

  // Reads what arrives on fd within the limit; stops early at end of stream.
  static void drain(int fd, std::string& sink, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return;
      char buffer[4096];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      sink.append(buffer, static_cast<size_t>(n));
    }
  }

  static std::optional<std::string> nextLine(int fd, std::string& pending, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending.append(buffer, static_cast<size_t>(n));
    }
  }

  base::Subprocess process_;
  std::string out_, err_;
};

}  // namespace vexa::testing
