#pragma once
// Keeps the rule that the automation browser runs only beside the user's own
// Chrome: when the user's Chrome goes while the automation browser still
// runs, the guard shuts the session down and tells the user why. Armed only
// while the setting vexa_require_user_chrome is on.
//
// One thread watches: a pidfd on each of the user's Chrome main processes
// (Linux tells no one else that an application ended) and a poll beside
// them. The checks it starts run on the utility pool, never on that thread,
// so a check's shutdown may stop the watcher.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa {

class CDPBridge;

class ChromeIdentityGuard : public std::enable_shared_from_this<ChromeIdentityGuard> {
 public:
  struct Timing {
    std::chrono::milliseconds pollInterval{3000};
    std::chrono::milliseconds recheckPause{500};
    int rechecks = 6;
  };

  // The guard of the automation browser's session.
  static std::shared_ptr<ChromeIdentityGuard> shared();

  explicit ChromeIdentityGuard(std::weak_ptr<CDPBridge> session);
  ChromeIdentityGuard(std::weak_ptr<CDPBridge> session, Timing timing);
  ~ChromeIdentityGuard();
  ChromeIdentityGuard(const ChromeIdentityGuard&) = delete;
  ChromeIdentityGuard& operator=(const ChromeIdentityGuard&) = delete;

  // Begins watching (with the setting on) and lets the next absence shut
  // the session down; again while watching adds nothing more.
  void start();
  void stop();
  bool isWatching();
  // False while the user's Chrome runs; true when it is absent, whether or
  // not this check shut the session down.
  bool check(const std::string& reason);

  // Tests replace what tells whether the user's Chrome runs, and which
  // processes are watched for their end.
  void setUserChromeProbe(std::function<bool()> probe);
  void setWatchedProcesses(std::function<std::vector<pid_t>()> processes);

 private:
  void watch(int wakeFd);
  void handleTermination(pid_t pid);
  void pollTick();
  void recheckAfterQuit();
  void notifyUser();
  void postNotification();
  bool userChromeRunning();
  std::vector<pid_t> watchedProcesses();

  const std::weak_ptr<CDPBridge> session_;
  const Timing timing_;

  std::mutex lock_;  // guards the fields below; never held across a check, a notice or a shutdown
  std::thread watcher_;
  int wakeFd_ = -1;  // an eventfd that ends the watcher
  bool notificationAuthRequested_ = false;
  bool shutdownInFlight_ = false;
  std::function<bool()> userChromeProbe_;
  std::function<std::vector<pid_t>()> watchedProcesses_;
};

}  // namespace vexa
