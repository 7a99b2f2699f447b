#pragma once
// Running applications, the on-screen window list, and the registry of
// installed applications that can be launched.
//
// On Linux an application's id (the role of a bundle identifier) is its
// desktop-entry id ("org.gnome.Calculator", "chromium"), and an installed
// application is a desktop entry.
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

#include "base/result.h"

namespace vexa::platform {

enum class ActivationPolicy { regular, accessory, prohibited };

struct RunningApplication {
  pid_t processIdentifier = 0;
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
  ActivationPolicy activationPolicy = ActivationPolicy::regular;
  std::optional<std::string> bundleURL{};  // where it was installed from
};

// One entry of the on-screen window list.
struct WindowListEntry {
  std::optional<pid_t> ownerPid;
  std::optional<int> layer;  // 0 for normal windows
};

// One "[Desktop Action id]" group of an entry that lists it in Actions.
struct DesktopAction {
  std::string id;
  std::string name;
  std::vector<std::string> argv;  // its Exec line, field codes filled
};

struct InstalledApplication {
  std::string id;                  // desktop-entry id
  std::string name;                // display name
  std::string location;            // the entry's file
  std::vector<std::string> argv;   // the command that starts it, field codes filled
  std::vector<DesktopAction> actions = {};
  // The application starts, and runs its actions, over D-Bus.
  bool dbusActivatable = false;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  virtual std::vector<RunningApplication> runningApplications() = 0;
  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  // Asks the application to come to the front; false when it is not running.
  virtual bool activate(pid_t pid) = 0;
  // Asks the application to quit.
  virtual bool terminate(pid_t pid) = 0;
  // On-screen windows only, desktop elements excluded.
  virtual std::vector<WindowListEntry> onScreenWindows() = 0;

  virtual std::vector<InstalledApplication> installedApplications() = 0;
  // Starts the application; whether it shows up is for the caller to watch.
  virtual Result<void> launch(const InstalledApplication& application, bool activate) = 0;
};

}  // namespace vexa::platform
