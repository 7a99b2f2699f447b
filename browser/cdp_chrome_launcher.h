#pragma once
// The operating-system process behind one browser session: finds the
// browser, starts a private automation Chromium with a profile of Vexa's own
// and a DevTools port on the loopback interface, adopts one already running,
// and stops what it owns. The profile folder is also what marks a browser
// process as Vexa's.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexa {

class CDPChromeLauncher {
 public:
  static constexpr uint16_t kDefaultBasePort = 9222;
  static constexpr int kPortsExamined = 10;

  // Returns the debug port of a browser whose DevTools endpoint answers, or
  // none with lastLaunchError() saying why. Blocks up to 15 s plus probes.
  std::optional<uint16_t> launch(uint16_t basePort = kDefaultBasePort, bool resetProfile = false);

  bool isRunning();
  std::optional<pid_t> pid();
  // Stops what the launcher owns and returns at once; a SIGKILL follows 1 s
  // later for whatever is still there.
  void terminate();

  // The first port from base whose DevTools endpoint belongs to an
  // automation browser of this user, with the listening process.
  std::optional<std::pair<uint16_t, pid_t>> findReattachablePort(uint16_t base = kDefaultBasePort,
                                                                 int count = kPortsExamined);
  void adoptReattached(uint16_t port, pid_t pid);

  uint16_t port();
  std::string userDataDir();
  std::optional<std::string> lastLaunchError();

  // The steps of launch, and what the guard of the user's browser asks.
  static bool isPortInUse(uint16_t port);
  static uint16_t findFreePort(uint16_t base);
  static std::optional<std::string> findChromeBinary();
  static bool isUserChromeRunning();
  static bool scanUserChromeProcesses(const std::string& root);
  // One process table line: a main browser process that is not Vexa's.
  static bool isUserChromeProcess(const std::vector<std::string>& arguments, const std::string& root);
  static bool isOwnedProfileProcess(pid_t pid, const std::string& root);
  static std::optional<pid_t> listenerPid(uint16_t port);
  static bool waitForPort(uint16_t port, std::chrono::milliseconds timeout);
  static void purgeOldProfiles(const std::filesystem::path& root);

  // $XDG_DATA_HOME/Vexa/cdp-profiles and its "default" profile.
  static std::string profilesRoot();
  static std::string profileDirectory();
  static const std::vector<std::string>& chromeCandidates();
  static int consecutiveCrashes();

  struct ChromeProcess;

 private:
  enum class Outcome { ready, crashed, timeout };
  Outcome waitForDebugPort(ChromeProcess& process, uint16_t port, std::chrono::milliseconds timeout);
  std::optional<uint16_t> fail(std::string message);
  void terminateLocked();
  std::vector<std::string> chromeArguments(uint16_t port, const std::string& profile);

  // Held for the whole of launch, adoptReattached and terminate, which must
  // not overlap; the guard's shutdown may come from another thread.
  std::mutex operationLock_;
  // Guards the fields below; held only to copy or assign them.
  std::mutex stateLock_;
  std::shared_ptr<ChromeProcess> process_;
  std::optional<pid_t> reattachedPid_;
  std::optional<uint64_t> reattachedStart_;  // tells the adopted process from a later one with its id
  uint16_t port_ = 0;
  std::string userDataDir_;
  std::optional<std::string> lastLaunchError_;
};

}  // namespace vexa
