/*
 * Locates the automation browser's profiles, clears old state out of them before a launch, and
 * recognises a process as the automation browser's by its user data directory. File errors are
 * logged and not thrown, so a launch can go on.
 */
#include "browser/chrome_profile.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "base/log.h"
#include "base/paths.h"
#include "browser/process_table.h"

namespace vexa::chrome_profile {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTag = "cdp-launch";

}  // namespace

std::string profilesRoot() { return (base::supportDir() / "cdp-profiles").string(); }

std::string profileDirectory() { return profilesRoot() + "/default"; }

void rotate(const std::string& profile) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at this path is also moved aside.
  if (!fs::exists(fs::symlink_status(profile, ec))) return;
  std::string backup = profile + ".bak-" + std::to_string(std::time(nullptr));
  fs::rename(profile, backup, ec);
  if (!ec) Log::info(kTag, "Rotated profile: default \u2192 " + backup);
  else Log::error(kTag, "Profile rotation failed: " + ec.message() + " \u2014 continuing anyway");
}

void forgetOpenTabs(const std::string& profile) {
  std::error_code ec;
  // A missing directory is no error for remove_all, so a fresh profile logs nothing.
  fs::remove_all(fs::path(profile) / "Default" / "Sessions", ec);
  if (ec) Log::error(kTag, "Could not clear the profile's last session: " + ec.message());
}

bool runsFromProfilesRoot(const std::vector<std::string>& arguments, const std::string& root) {
  const std::string flag = "--user-data-dir=";
  for (const auto& arg : arguments) {
    if (arg.rfind(flag, 0) != 0) continue;
    std::string dir = arg.substr(flag.size());
    // The added slash keeps out siblings: with root /d/cdp-profiles, /d/cdp-profiles/default
    // matches and /d/cdp-profiles-old does not.
    if (dir == root || dir.rfind(root + "/", 0) == 0) return true;
  }
  return false;
}

bool isOwnedProfileProcess(pid_t pid, const std::string& root) {
  auto owner = process_table::owner(pid);
  // A process with no known owner, such as one that has ended, counts as not owned.
  if (!owner || *owner != ::geteuid()) return false;
  auto arguments = process_table::arguments(pid);
  return arguments && runsFromProfilesRoot(*arguments, root);
}

}  // namespace vexa::chrome_profile
