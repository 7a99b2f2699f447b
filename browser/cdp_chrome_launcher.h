#pragma once
// The operating-system process behind one browser session. The automation
// browser it starts runs on a profile of Vexa's own and speaks DevTools over
// a pair of pipes only, so no other local user can reach it through a port;
// an endpoint reached by port (an Electron application started with one) is
// adopted only when its listener is this user's.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vexa {

class CDPClient;

class CDPChromeLauncher {
 public:
  static constexpr uint16_t kDefaultBasePort = 9222;
  static constexpr int kPortsExamined = 10;

  // Starts the automation browser; true once it has answered a command over
  // its pipe, else lastLaunchError() says why. Blocks up to about 15 s.
  bool launch(bool resetProfile = false);

  // Starts another Chromium-based program (an Electron application) with
  // its DevTools on a pipe and holds it as this launcher's browser; the
  // process id, or why it did not answer there within the wait, in which case
  // the program is stopped again.
  Result<pid_t> launchOverPipe(std::vector<std::string> argv, std::chrono::milliseconds wait);

  bool isRunning();
  std::optional<pid_t> pid();
  // Stops what the launcher owns and returns at once; a SIGKILL follows 1 s
  // later for whatever is still there.
  void terminate();

  // The browser-level connection of the browser this launcher started.
  std::shared_ptr<CDPClient> browser();
  // The targets of what the launcher holds, with "id", "type", "url" and
  // "title": over the pipe for its own browser, from "/json" for an adopted
  // endpoint.
  std::vector<json> targets();
  // A connected client for one of those targets.
  Result<std::shared_ptr<CDPClient>> connectToTarget(const std::string& targetId);

  // The first port from base whose DevTools endpoint belongs to an
  // automation browser of this user, with the listening process.
  std::optional<std::pair<uint16_t, pid_t>> findReattachablePort(uint16_t base = kDefaultBasePort,
                                                                 int count = kPortsExamined);
  void adoptReattached(uint16_t port, pid_t pid);
  // A process started with a debug port is ready when a DevTools endpoint
  // answers there and the listener is that process or one it started, not
  // whoever bound the port first.
  static bool debugPortAnswersFrom(uint16_t port, pid_t pid);

  // The adopted endpoint's port; 0 for the launcher's own browser.
  uint16_t port();
  std::string userDataDir();
  std::optional<std::string> lastLaunchError();

  static std::optional<std::string> findChromeBinary();
  static const std::vector<std::string>& chromeCandidates();
  static int consecutiveCrashes();

  struct ChromeProcess;

 private:
  bool fail(std::string message);
  void terminateLocked();
  static std::vector<std::string> chromeArguments(const std::string& profile);

  // Held for the whole of launch, adoptReattached and terminate, which must
  // not overlap; the guard's shutdown may come from another thread.
  std::mutex operationLock_;
  // Guards the fields below; held only to copy or assign them.
  std::mutex stateLock_;
  std::shared_ptr<ChromeProcess> process_;
  std::shared_ptr<CDPClient> browser_;
  std::optional<pid_t> reattachedPid_;
  std::optional<uint64_t> reattachedStart_;  // tells the adopted process from a later one with its id
  uint16_t port_ = 0;
  std::string userDataDir_;
  std::optional<std::string> lastLaunchError_;
};

}  // namespace vexa
