/*
 * Decides whether a browser of the current user is running by looking at command lines first and
 * the workspace's application list second. The process table scan filters each process by its
 * arguments, then by its owner, and a hit there settles the answer. Only without one, and with a
 * workspace installed, are the running applications checked against the same profiles root.
 */
#include "browser/user_chrome.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "browser/chrome_profile.h"
#include "browser/process_table.h"
#include "platform/chrome_family.h"
#include "platform/platform.h"
#include "platform/workspace.h"

namespace vexa::user_chrome {
namespace {

std::string joined(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& a : arguments) line += (line.empty() ? "" : " ") + a;
  return line;
}

bool isOurs(pid_t pid) { return process_table::owner(pid) == ::geteuid(); }

}  // namespace

bool isUserChromeProcess(const std::vector<std::string>& arguments, const std::string& profilesRoot) {
  if (arguments.empty()) return false;
  // A constant table with nothing to destroy: the identity guard's poll may
  // still be asking on a pool thread while the process exits.
  static constexpr std::array<std::string_view, 5> mainExecutables = {"chrome", "chromium", "chromium-browser",
                                                                      "google-chrome", "google-chrome-stable"};
  std::string program = std::filesystem::path(arguments[0]).filename().string();
  if (std::find(mainExecutables.begin(), mainExecutables.end(), program) == mainExecutables.end()) return false;
  // The marker and the root are searched in the whole joined line, so their place among the
  // arguments does not matter: "--type=renderer" in any position rules the process out.
  std::string line = joined(arguments);
  return line.find("--type=") == std::string::npos && line.find(profilesRoot) == std::string::npos;
}

std::vector<pid_t> userChromeProcessIds(const std::string& profilesRoot) {
  std::vector<pid_t> ids;
  for (const auto& process : process_table::allProcesses())
    if (isUserChromeProcess(process.arguments, profilesRoot) && isOurs(process.pid)) ids.push_back(process.pid);
  return ids;
}

bool scanProcesses(const std::string& profilesRoot) { return !userChromeProcessIds(profilesRoot).empty(); }

bool isRunning() {
  std::string root = chrome_profile::profilesRoot();
  if (scanProcesses(root)) return true;
  if (!platform::isInstalled<platform::Workspace>()) return false;
  for (const auto& app : platform::get<platform::Workspace>()->runningApplications()) {
    if (!platform::isChromeFamily(app.bundleIdentifier.value_or(""))) continue;
    // An entry without a positive process id skips both process checks and is judged by its bundle
    // alone.
    if (app.processIdentifier >= 1 && !isOurs(app.processIdentifier)) continue;
    if (app.processIdentifier >= 1 && chrome_profile::isOwnedProfileProcess(app.processIdentifier, root)) continue;
    // With no bundle path to compare with the root, the application counts as the user's.
    if (!app.bundleURL) return true;
    if (app.bundleURL->find(root) != std::string::npos) continue;
    return true;
  }
  return false;
}

}  // namespace vexa::user_chrome
