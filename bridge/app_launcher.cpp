#include "bridge/app_launcher.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "base/process.h"
#include "bridge/bridge_output.h"

namespace vexa::bridge {
namespace {

using namespace std::chrono_literals;

// Kept below the roughly 16 s of silence the watchdog tolerates. The watchdog is already running
// during a launch, so a longer wait here could end with the bridge shut down while the server is
// still starting.
constexpr auto kLaunchWait = 10s;
constexpr auto kLaunchPoll = 250ms;
constexpr auto kWatchdogPeriod = 2s;
constexpr int kToleratedMisses = 7;  // the 8th miss in a row ends the bridge

// The server installed beside the bridge wins over one found on PATH.
std::optional<std::filesystem::path> findServerProgram() {
  std::error_code ec;
  // This link names the running binary whatever the working directory or argv[0]. If it cannot be
  // read, only PATH is searched.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto sibling = self.parent_path() / "vexa";
    if (::access(sibling.c_str(), X_OK) == 0) return sibling;
  }
  return base::findExecutable("vexa");
}

}  // namespace

bool isServerReachable(int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo("127.0.0.1", service.c_str(), &hints, &found) != 0 || !found) return false;
  bool reachable = false;
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd >= 0) {
    // 0 s and 300000 µs, so 300 ms. On Linux the send timeout also bounds a blocking connect,
    // which keeps one probe from stalling the polling loops.
    timeval limit{0, 300000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    reachable = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return reachable;
}

bool ensureAppRunning(int port) {
  if (isServerReachable(port)) return true;
  logBridgeMessage("Vexa not responding on " + std::to_string(port) + "; launching app\u2026");
  auto program = findServerProgram();
  if (!program) {
    logBridgeMessage("failed to launch Vexa: vexa was found neither beside the bridge nor on PATH");
    return false;
  }
  if (auto started = base::spawnDetached({program->string()}); !started) {
    logBridgeMessage("failed to launch Vexa: " + started.error());
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + kLaunchWait;
  while (true) {
    // The deadline is tested before the probe, so time running out during a sleep gives false
    // without a last attempt.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (isServerReachable(port)) return true;
    std::this_thread::sleep_for(kLaunchPoll);
  }
}

void runWatchdog(BridgeConfig config, pid_t parent) {
  int misses = 0;
  std::this_thread::sleep_for(kWatchdogPeriod);
  // Orphans go to init or to the nearest subreaper, so a changed parent id,
  // not only id 1, means the client has gone.
  while (::getppid() == parent && ::getppid() != 1) {
    if (isServerReachable(config.port)) {
      // One answer wipes out earlier misses. Seven misses bring the count to 7; the next probe
      // either resets it or, as the 8th miss, exits.
      misses = 0;
    } else if (misses >= kToleratedMisses) {
      logBridgeMessage("Vexa unreachable for ~16s; bridge shutting down");
      ::_exit(0);
    } else {
      ++misses;
    }
    std::this_thread::sleep_for(kWatchdogPeriod);
  }
  // _exit skips static destructors and exit handlers, which would otherwise run while the main
  // thread may still be reading or forwarding.
  logBridgeMessage("parent exited; bridge shutting down");
  ::_exit(0);
}

}  // namespace vexa::bridge
