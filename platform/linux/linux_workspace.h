#pragma once
// Running applications from the X11 client list and /proc, the installed
// ones from desktop entries, activation through the window manager.
#include <X11/Xlib.h>

#include <mutex>

#include "platform/workspace.h"

namespace vexa::platform {

class LinuxWorkspace : public Workspace {
 public:
  LinuxWorkspace();
  ~LinuxWorkspace() override;

  std::vector<RunningApplication> runningApplications() override;
  std::optional<RunningApplication> frontmostApplication() override;
  bool activate(pid_t pid) override;
  bool terminate(pid_t pid) override;
  std::vector<WindowListEntry> onScreenWindows() override;
  std::vector<InstalledApplication> installedApplications() override;
  Result<void> launch(const InstalledApplication& application, bool activate) override;

  // A process as an application: named by the desktop entry that starts its
  // program, else by the program itself.
  static RunningApplication describe(pid_t pid, const std::vector<InstalledApplication>& installed);

 private:

  std::mutex mutex_;  // guards the display
  Display* display_ = nullptr;
};

}  // namespace vexa::platform
