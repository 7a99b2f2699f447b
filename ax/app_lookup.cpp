/*
 * Works out which application a request means, given an optional bundle id and an optional name.
 * Running applications are searched in a list the caller passes in, installed ones in the
 * platform's registry through the file-local helpers. A launch joins the two: appForLaunch picks
 * an installed entry of the kind launchAndWait takes, and launchAndWait then polls the running
 * list until findRunningApp matches. In these lookups a non-empty bundle id decides alone, and the
 * name counts just when the id is absent or empty.
 */
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "base/process.h"

#include "ax/session_manager.h"
#include "base/text.h"
#include "platform/chrome_family.h"
#include "platform/platform.h"

namespace vexa {

using platform::ActivationPolicy;

// Regular applications come first, with or without a window; accessory ones follow if they own a
// suitable on-screen window. findRunningApp returns the first match, so this order lets a regular
// application win over an accessory one of the same name.
std::vector<RunningApplication> SessionManager::runningAppsWithWindows() {
  auto workspace = platform::get<platform::Workspace>();
  auto running = workspace->runningApplications();
  std::vector<RunningApplication> result;
  for (auto& app : running)
    if (app.activationPolicy == ActivationPolicy::regular) result.push_back(app);

  // A window counts if it reports an owner and a layer from 0 to 19, both ends included; one at
  // layer 25 does not qualify its process.
  std::set<pid_t> owners;
  for (auto& window : workspace->onScreenWindows())
    if (window.ownerPid && window.layer && *window.layer >= 0 && *window.layer <= 19) owners.insert(*window.ownerPid);
  for (auto& app : running)
    if (app.activationPolicy == ActivationPolicy::accessory && owners.count(app.processIdentifier))
      result.push_back(app);
  return result;
}

std::optional<RunningApplication> SessionManager::findRunningApp(const std::vector<RunningApplication>& apps,
                                                                 const std::optional<std::string>& bundleId,
                                                                 const std::optional<std::string>& appName) {
  // An id that matches nothing ends the search, because falling through to the name could return a
  // different application from the one asked for.
  if (bundleId && !bundleId->empty()) {
    for (auto& app : apps)
      if (app.bundleIdentifier == *bundleId) return app;
    return std::nullopt;
  }
  if (appName && !appName->empty()) {
    std::string wanted = base::unicodeLower(*appName);
    // Whole names are tried across the full list before partial ones, so "notes" returns "Notes"
    // even when "Notes Helper" is listed ahead of it.
    for (auto& app : apps)
      if (app.localizedName && base::unicodeLower(*app.localizedName) == wanted) return app;
    // Here list order decides: "calc" returns the first application whose name contains it, such
    // as "Calculator".
    for (auto& app : apps)
      if (app.localizedName && base::unicodeLower(*app.localizedName).find(wanted) != std::string::npos) return app;
  }
  return std::nullopt;
}

std::string SessionManager::runningAppNames(const std::vector<RunningApplication>& apps) {
  std::string names;
  for (auto& app : apps) {
    // Skipping nameless applications before the separator is added keeps empty entries out of the
    // text.
    if (!app.localizedName) continue;
    if (!names.empty()) names += ", ";
    names += *app.localizedName;
  }
  return names;
}

}  // namespace vexa

namespace vexa {

namespace {

// Limits when a new poll may begin; the last sleep and lookup can run slightly past it.
constexpr auto kLaunchWait = std::chrono::seconds(5);
constexpr std::chrono::milliseconds kLaunchPoll{150};

// The suffix is matched with its case: "Notes.app" becomes "Notes", while "Notes.APP" stays whole.
std::string withoutAppSuffix(const std::string& name) {
  return name.ends_with(".app") ? name.substr(0, name.size() - 4) : name;
}

// Collects each entry with the id, since the registry may list one more than once: appForLaunch
// takes the first, isElectronApp tries them in turn.
std::vector<platform::InstalledApplication> installedWithId(const std::string& id) {
  std::vector<platform::InstalledApplication> found;
  for (auto& app : platform::get<platform::Workspace>()->installedApplications())
    if (app.id == id) found.push_back(app);
  return found;
}

// The registry is matched by name or id; a name never becomes part of a path.
std::optional<platform::InstalledApplication> installedNamed(const std::string& appName) {
  std::string wanted = base::unicodeLower(withoutAppSuffix(appName));
  auto installed = platform::get<platform::Workspace>()->installedApplications();
  for (auto& app : installed)
    if (base::unicodeLower(app.name) == wanted) return app;
  // Ids are a second choice, so an entry's name beats another entry's id. Case is ignored here,
  // unlike in installedWithId.
  for (auto& app : installed)
    if (base::unicodeLower(app.id) == wanted) return app;
  return std::nullopt;
}

// Electron applications ship their code beside the binary in resources/.
bool looksLikeElectron(const std::filesystem::path& program) {
  std::error_code ec;
  // Links are resolved first, because resources/ sits beside the real binary and not beside a link
  // to it. The error code overload turns a missing program into a plain false instead of an
  // exception.
  auto real = std::filesystem::canonical(program, ec);
  if (ec) return false;
  auto resources = real.parent_path() / "resources";
  return std::filesystem::exists(resources / "app.asar", ec) || std::filesystem::is_directory(resources / "app", ec);
}

}  // namespace

std::optional<platform::InstalledApplication> SessionManager::appForLaunch(const std::optional<std::string>& bundleId,
                                                                           const std::optional<std::string>& appName) {
  if (bundleId && !bundleId->empty()) {
    auto found = installedWithId(*bundleId);
    if (found.empty()) return std::nullopt;
    return found.front();
  }
  if (appName && !appName->empty()) return installedNamed(*appName);
  return std::nullopt;
}

// Success means the application turned up in runningAppsWithWindows, matched by the caller's id or
// name and not by app.id. An accessory application that opens no window therefore runs into the
// timeout.
std::optional<RunningApplication> SessionManager::launchAndWait(const platform::InstalledApplication& app,
                                                                bool activate,
                                                                const std::optional<std::string>& bundleId,
                                                                const std::optional<std::string>& appName) {
  (void)platform::get<platform::Workspace>()->launch(app, activate);  // whether it shows up is what counts
  auto deadline = std::chrono::steady_clock::now() + kLaunchWait;
  while (std::chrono::steady_clock::now() < deadline) {
    // The sleep precedes the first look, so even an application already running is reported after
    // 150 ms at the earliest. At most 34 looks fit, the last poll starting at about 4950 ms.
    std::this_thread::sleep_for(kLaunchPoll);
    if (auto found = findRunningApp(runningAppsWithWindows(), bundleId, appName)) return found;
  }
  return std::nullopt;
}

// A given id is returned without checking that it exists. A name must match in full, apart from
// case, and running applications are asked before installed ones.
std::optional<std::string> SessionManager::resolveBundleId(const std::optional<std::string>& bundleId,
                                                           const std::optional<std::string>& appName) {
  if (bundleId && !bundleId->empty()) return bundleId;
  if (appName) {
    std::string wanted = base::unicodeLower(*appName);
    for (auto& app : platform::get<platform::Workspace>()->runningApplications())
      if (base::unicodeLower(app.localizedName.value_or("")) == wanted) return app.bundleIdentifier;
  }
  if (appName && !appName->empty())
    if (auto installed = installedNamed(*appName)) return installed->id;
  return std::nullopt;
}

bool SessionManager::isElectronApp(const std::optional<std::string>& bundleId) {
  if (!bundleId) return false;
  for (auto& app : installedWithId(*bundleId)) {
    // front() on an empty argv would be undefined, so entries without a command are passed over.
    if (app.argv.empty()) continue;
    if (auto program = base::findExecutable(app.argv.front()); program && looksLikeElectron(*program)) return true;
  }
  // Reaches applications whose registry entry is missing or did not lead to the program, going by
  // the location the running process reports.
  for (auto& app : platform::get<platform::Workspace>()->runningApplications())
    if (app.bundleIdentifier == bundleId && app.bundleURL && looksLikeElectron(*app.bundleURL)) return true;
  return false;
}

// Either value is enough: unlike in the lookups above, an id outside the family does not overrule
// a name inside it.
bool SessionManager::isChromeTarget(const std::optional<std::string>& appName,
                                    const std::optional<std::string>& bundleId) {
  return (bundleId && platform::isChromeFamily(*bundleId)) || (appName && platform::isChromeFamily(*appName));
}

}  // namespace vexa
