#pragma once
// Running applications, windows and installed applications held in memory.
// Launching an installed application makes it run after `launchDelay` polls
// of runningApplications(), or never when the delay is negative.
#include <mutex>

#include "platform/workspace.h"

namespace vexa::platform::fake {

class FakeWorkspace : public Workspace {
 public:
  std::vector<RunningApplication> runningApplications() override;
  std::optional<RunningApplication> frontmostApplication() override;
  bool activate(pid_t pid) override;
  bool terminate(pid_t pid) override;
  std::vector<WindowListEntry> onScreenWindows() override;
  std::vector<InstalledApplication> installedApplications() override;
  Result<void> launch(const InstalledApplication& application, bool activate) override;

  void addRunning(RunningApplication app);
  void addWindow(WindowListEntry entry);
  void addInstalled(InstalledApplication app, RunningApplication whenLaunched);
  // Also lists the desktop entries of the XDG folders; launching one runs `whenLaunched`.
  void readDesktopEntries(bool read) { readDesktopEntries_ = read; }
  void setLaunchResult(const std::string& id, RunningApplication whenLaunched);
  void setFrontmost(std::optional<pid_t> pid);
  // Activation requests that leave another application in front.
  void setActivationRefused(bool refused);
  void setLaunchDelay(int polls) { launchDelay_ = polls; }

  std::vector<pid_t> activated();
  std::vector<pid_t> terminated();
  std::vector<std::pair<std::string, bool>> launched();

 private:
  struct Pending {
    RunningApplication app;
    int pollsLeft;
  };
  std::mutex mutex_;  // guards everything below
  std::vector<RunningApplication> running_;
  std::vector<WindowListEntry> windows_;
  std::vector<std::pair<InstalledApplication, RunningApplication>> installed_;
  std::vector<Pending> pending_;
  std::optional<pid_t> frontmost_;
  bool activationRefused_ = false;
  int launchDelay_ = 1;
  bool readDesktopEntries_ = false;
  std::vector<std::pair<std::string, RunningApplication>> launchResults_;
  std::vector<pid_t> activated_, terminated_;
  std::vector<std::pair<std::string, bool>> launched_;
};

}  // namespace vexa::platform::fake
