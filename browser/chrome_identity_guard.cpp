/*
 * Watches the user's Chrome processes and shuts the automation session down once none is found.
 * One watcher thread sleeps in poll() on an eventfd and one pidfd per process; the end of a
 * process or a due poll tick posts a check to the concurrent pool. The first check to find the
 * user's Chrome absent claims the shutdown, notifies the user and shuts the session down, which
 * stops the session's guard in turn. After that, start() has to run again before another check can
 * shut anything down. lock_ covers the thread, the flags and the probes, and is released before a
 * probe, a notice or a shutdown runs.
 */
#include "browser/chrome_identity_guard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>

#include "base/concurrent_pool.h"
#include "base/log.h"
#include "base/user_defaults.h"
#include "base/crypto.h"
#include "browser/cdp_bridge.h"
#include "browser/chrome_profile.h"
#include "browser/user_chrome.h"
#include "platform/notifications.h"
#include "platform/platform.h"

namespace vexa {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTag = "chrome-guard";

// Goes through syscall() and so needs no libc wrapper. The result is negative on failure, for
// example when the process has already ended.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::shared_ptr<ChromeIdentityGuard> ChromeIdentityGuard::shared() { return CDPBridge::shared()->identityGuard(); }

ChromeIdentityGuard::ChromeIdentityGuard(std::weak_ptr<CDPBridge> session)
    : ChromeIdentityGuard(std::move(session), Timing()) {}

ChromeIdentityGuard::ChromeIdentityGuard(std::weak_ptr<CDPBridge> session, Timing timing)
    : session_(std::move(session)), timing_(timing) {}

ChromeIdentityGuard::~ChromeIdentityGuard() {
  if (!watcher_.joinable()) return;
  uint64_t one = 1;
  // Makes the eventfd readable, which ends the watcher's poll() at once instead of after the rest
  // of its interval.
  [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
  // The watcher may hold the last reference for a moment; it cannot wait for itself.
  if (watcher_.get_id() == std::this_thread::get_id()) {
    watcher_.detach();
    return;
  }
  watcher_.join();
  ::close(wakeFd_);
}

void ChromeIdentityGuard::setUserChromeProbe(std::function<bool()> probe) {
  std::lock_guard guard(lock_);
  userChromeProbe_ = std::move(probe);
}

void ChromeIdentityGuard::setWatchedProcesses(std::function<std::vector<pid_t>()> processes) {
  std::lock_guard guard(lock_);
  watchedProcesses_ = std::move(processes);
}

bool ChromeIdentityGuard::userChromeRunning() {
  std::function<bool()> probe;
  {
    // Only the copy is made under the lock; the probe itself runs without it, so a slow process
    // scan holds up no other method.
    std::lock_guard guard(lock_);
    probe = userChromeProbe_;
  }
  return probe ? probe() : user_chrome::isRunning();
}

std::vector<pid_t> ChromeIdentityGuard::watchedProcesses() {
  std::function<std::vector<pid_t>()> processes;
  {
    std::lock_guard guard(lock_);
    processes = watchedProcesses_;
  }
  return processes ? processes() : user_chrome::userChromeProcessIds(chrome_profile::profilesRoot());
}

void ChromeIdentityGuard::start() {
  if (!base::UserDefaults::standard().boolean("vexa_require_user_chrome")) {
    Log::info(kTag, "Not watching user-Chrome lifecycle (vexa_require_user_chrome is off)");
    return;
  }
  std::lock_guard guard(lock_);
  // Re-armed here rather than in stop: a check that saw the browser running
  // just before another check's shutdown ended must not shut down twice.
  shutdownInFlight_ = false;
  if (!watcher_.joinable()) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    // The thread holds only a weak reference, so a running watcher does not keep the guard alive.
    // The descriptor and the timing are copied in, so the loop never reads those fields while
    // stop() changes them.
    watcher_ = std::thread([weak = weak_from_this(), fd = wakeFd_, timing = timing_] {
      std::map<pid_t, int> watched;  // process -> its pidfd
      auto refresh = [&watched](ChromeIdentityGuard& self) {
        for (pid_t pid : self.watchedProcesses())
          if (!watched.contains(pid))
            if (int pidfd = pidfdOpen(pid); pidfd >= 0) watched[pid] = pidfd;
      };
      // Chromes already running are watched from the start; one opened later is picked up at a
      // poll tick, so up to 3 seconds later with the default timing.
      if (auto self = weak.lock()) refresh(*self);
      auto nextPoll = Clock::now() + timing.pollInterval;
      while (true) {
        // Rebuilt each round because the watched set changes. Slot 0 is the eventfd, so the
        // process at fds[i] is pids[i - 1].
        std::vector<pollfd> fds = {{fd, POLLIN, 0}};
        std::vector<pid_t> pids;
        for (const auto& [pid, pidfd] : watched) {
          fds.push_back({pidfd, POLLIN, 0});
          pids.push_back(pid);
        }
        // The time left until the next tick, raised to 0 when that is overdue, because a negative
        // timeout would make poll() wait without end.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextPoll - Clock::now()).count();
        // An interrupted call falls through harmlessly: revents were set to 0 above, so no process
        // is taken for ended.
        if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait, 0))) < 0 && errno != EINTR) break;
        if (fds[0].revents) break;
        // A strong reference for this round only, taken after the wait so that the guard can be
        // destroyed while the thread sleeps.
        auto self = weak.lock();
        if (!self) break;
        for (size_t i = 1; i < fds.size(); ++i) {
          // A pidfd becomes readable when its process ends. The entry is dropped before the
          // recheck is posted, or the next poll() would report the same end again.
          if (!fds[i].revents) continue;
          ::close(watched[pids[i - 1]]);
          watched.erase(pids[i - 1]);
          self->handleTermination(pids[i - 1]);
        }
        if (Clock::now() >= nextPoll) {
          self->pollTick();
          refresh(*self);
          nextPoll = Clock::now() + timing.pollInterval;
        }
      }
      for (const auto& [pid, pidfd] : watched) ::close(pidfd);
    });
  }
  Log::info(kTag, "Watching user-Chrome lifecycle (terminate event + 3s poll)");
}

void ChromeIdentityGuard::stop() {
  std::thread watcher;
  int wakeFd = -1;
  {
    // Taking the thread out under the lock lets only one of several callers join it. The join
    // waits until the lock is released, because the watcher's refresh takes lock_ too and would
    // otherwise block for good.
    std::lock_guard guard(lock_);
    watcher = std::move(watcher_);
    wakeFd = std::exchange(wakeFd_, -1);
  }
  if (!watcher.joinable()) return;
  uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
  // A thread cannot join itself, so a stop from the watcher's own thread lets it run out alone.
  if (watcher.get_id() == std::this_thread::get_id()) {
    watcher.detach();
    return;
  }
  watcher.join();
  ::close(wakeFd);
}

bool ChromeIdentityGuard::isWatching() {
  std::lock_guard guard(lock_);
  return watcher_.joinable();
}

// A user's Chrome ended: it may be one of several, or a restart, so the
// decision waits for the process list to settle.
void ChromeIdentityGuard::handleTermination(pid_t pid) {
  auto session = session_.lock();
  // The end of the automation browser itself says nothing about the user's Chrome.
  if (session && session->chromePid() == pid) return;
  base::postConcurrent(base::Priority::userInitiated, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->recheckAfterQuit();
  });
}

void ChromeIdentityGuard::pollTick() {
  auto session = session_.lock();
  if (!session || !session->isRunning()) return;
  base::postConcurrent(base::Priority::utility, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->check("periodic-poll");
  });
}

// Checks at once and stops at the first absence. While a Chrome is still found, the defaults give
// six checks 500 ms apart and a last one after about 3 seconds.
void ChromeIdentityGuard::recheckAfterQuit() {
  for (int round = 0; round < timing_.rechecks; ++round) {
    if (check("user-quit")) return;
    std::this_thread::sleep_for(timing_.recheckPause);
  }
  check("user-quit-final");
}

bool ChromeIdentityGuard::check(const std::string& reason) {
  if (userChromeRunning()) return false;
  auto session = session_.lock();
  if (!session || !session->isRunning()) return true;
  {
    std::lock_guard guard(lock_);
    // Of two checks that arrive together, one gets false and goes on; the other gets true and
    // leaves. The flag stays set after the shutdown until start() clears it.
    if (std::exchange(shutdownInFlight_, true)) return true;
  }
  Log::info(kTag, "User Chrome absent (" + reason +
                      ") \u2014 shutting down Vexa's CDP sidecar to prevent LaunchServices hijack");
  // Posted before the shutdown, which can take a while and ends this guard's watching.
  notifyUser();
  session->shutdown();
  return true;
}

void ChromeIdentityGuard::notifyUser() {
  if (!platform::isInstalled<platform::Notifications>()) return;
  bool first;
  {
    // Permission is requested once per guard; later notices are posted without asking again.
    std::lock_guard guard(lock_);
    first = !std::exchange(notificationAuthRequested_, true);
  }
  if (!first) return postNotification();
  if (platform::get<platform::Notifications>()->requestAuthorization())
    postNotification();
  else
    Log::info(kTag, "notifications not granted \u2014 sidecar shutdown is silent to the user");
}

void ChromeIdentityGuard::postNotification() {
  platform::get<platform::Notifications>()->post(
      {.title = "Vexa closed its Chrome session",
       .subtitle = "Your Chrome quit while Vexa was driving one",
       .body = "Open Google Chrome again before starting a new Vexa browser session. Leaving Vexa's Chrome alone would "
               "hijack clicks meant for your real Chrome.",
       .category = "",
       .identifier = "vexa.chrome-guard." + base::uuidString()});
}

}  // namespace vexa
