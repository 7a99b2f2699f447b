#include <set>

#include "ax/session_manager.h"
#include "ax/text_util.h"
#include "platform/platform.h"

namespace vexa {

using platform::ActivationPolicy;

std::vector<RunningApplication> SessionManager::runningAppsWithWindows() {
  auto workspace = platform::get<platform::Workspace>();
  auto running = workspace->runningApplications();
  std::vector<RunningApplication> result;
  for (auto& app : running)
    if (app.activationPolicy == ActivationPolicy::regular) result.push_back(app);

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
  if (bundleId && !bundleId->empty()) {
    for (auto& app : apps)
      if (app.bundleIdentifier == *bundleId) return app;
    return std::nullopt;
  }
  if (appName && !appName->empty()) {
    std::string wanted = ax::lowercased(*appName);
    for (auto& app : apps)
      if (app.localizedName && ax::lowercased(*app.localizedName) == wanted) return app;
    for (auto& app : apps)
      if (app.localizedName && ax::lowercased(*app.localizedName).find(wanted) != std::string::npos) return app;
  }
  return std::nullopt;
}

std::string SessionManager::runningAppNames(const std::vector<RunningApplication>& apps) {
  std::string names;
  for (auto& app : apps) {
    if (!app.localizedName) continue;
    if (!names.empty()) names += ", ";
    names += *app.localizedName;
  }
  return names;
}

}  // namespace vexa
