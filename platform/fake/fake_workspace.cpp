/*
 * Simulates a desktop's processes in memory. A launch puts an application in a pending list, and
 * polling runningApplications() is what moves it to the running list, so time passes by polls and
 * not by the clock. Activation, termination and launch requests are logged before their outcome is
 * known, so failed ones show up too. One mutex guards the lists and the front pid.
 */
#include "platform/fake/fake_workspace.h"

#include <algorithm>

#include "platform/desktop_entries.h"

namespace vexa::platform::fake {

std::vector<RunningApplication> FakeWorkspace::runningApplications() {
  std::lock_guard lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    // With a delay of 2 the first poll leaves 1 and the second reaches 0, so the second poll's
    // result includes the application. Delays of 0 and 1 both finish on the first poll. A negative
    // delay fails the first test, is not decremented and stays pending.
    if (it->pollsLeft >= 0 && --it->pollsLeft <= 0) {
      running_.push_back(it->app);
      // erase() invalidates the iterator and returns the next one, hence no increment in this
      // branch.
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return running_;
}

std::optional<RunningApplication> FakeWorkspace::frontmostApplication() {
  std::lock_guard lock(mutex_);
  // The front pid may belong to a process that is pending or terminated; the result is then
  // nullopt.
  for (auto& app : running_)
    if (frontmost_ && app.processIdentifier == *frontmost_) return app;
  return std::nullopt;
}

bool FakeWorkspace::activate(pid_t pid) {
  std::lock_guard lock(mutex_);
  activated_.push_back(pid);
  bool known = std::any_of(running_.begin(), running_.end(),
                           [&](auto& a) { return a.processIdentifier == pid; });
  // A refused activation still returns true for a known pid, so callers must check
  // frontmostApplication() to learn whether it took effect.
  if (known && !activationRefused_) frontmost_ = pid;
  return known;
}

bool FakeWorkspace::terminate(pid_t pid) {
  std::lock_guard lock(mutex_);
  terminated_.push_back(pid);
  auto before = running_.size();
  // `frontmost_` is left alone, and the lookup in frontmostApplication() then finds no match.
  std::erase_if(running_, [&](auto& a) { return a.processIdentifier == pid; });
  return running_.size() != before;
}

std::vector<WindowListEntry> FakeWorkspace::onScreenWindows() {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::vector<InstalledApplication> FakeWorkspace::installedApplications() {
  std::lock_guard lock(mutex_);
  std::vector<InstalledApplication> apps;
  for (auto& [installed, running] : installed_) apps.push_back(installed);
  if (readDesktopEntries_)
    for (auto& entry : platform::readDesktopEntries(applicationFolders())) apps.push_back(entry);
  return apps;
}

Result<void> FakeWorkspace::launch(const InstalledApplication& application, bool activate) {
  std::lock_guard lock(mutex_);
  launched_.push_back({application.id, activate});
  // Entries from addInstalled() are tried first, so they win over a launch result with the same
  // id.
  for (auto& [installed, running] : installed_) {
    if (installed.id != application.id) continue;
    pending_.push_back({running, launchDelay_});
    // The front pid is set at once, though the application can be reported as frontmost only after
    // a poll has moved it to the running list.
    if (activate) frontmost_ = running.processIdentifier;
    return {};
  }
  for (auto& [id, running] : launchResults_) {
    if (id != application.id) continue;
    pending_.push_back({running, launchDelay_});
    if (activate) frontmost_ = running.processIdentifier;
    return {};
  }
  return Error{"no such application: " + application.id};
}

void FakeWorkspace::addRunning(RunningApplication app) {
  std::lock_guard lock(mutex_);
  running_.push_back(std::move(app));
}

void FakeWorkspace::addWindow(WindowListEntry entry) {
  std::lock_guard lock(mutex_);
  windows_.push_back(entry);
}

void FakeWorkspace::addInstalled(InstalledApplication app, RunningApplication whenLaunched) {
  std::lock_guard lock(mutex_);
  installed_.push_back({std::move(app), std::move(whenLaunched)});
}

void FakeWorkspace::setLaunchResult(const std::string& id, RunningApplication whenLaunched) {
  std::lock_guard lock(mutex_);
  launchResults_.push_back({id, std::move(whenLaunched)});
}

void FakeWorkspace::setFrontmost(std::optional<pid_t> pid) {
  std::lock_guard lock(mutex_);
  frontmost_ = pid;
}

void FakeWorkspace::setActivationRefused(bool refused) {
  std::lock_guard lock(mutex_);
  activationRefused_ = refused;
}

std::vector<pid_t> FakeWorkspace::activated() {
  std::lock_guard lock(mutex_);
  return activated_;
}

std::vector<pid_t> FakeWorkspace::terminated() {
  std::lock_guard lock(mutex_);
  return terminated_;
}

std::vector<std::pair<std::string, bool>> FakeWorkspace::launched() {
  std::lock_guard lock(mutex_);
  return launched_;
}

}  // namespace vexa::platform::fake
