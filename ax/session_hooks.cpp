/*
 * Forwards browser calls to functions installed in one shared BrowserSurfaceHooks. Each wrapper
 * tests its hook first, because calling an empty std::function throws; without a hook,
 * attachElectron answers an error and the others do nothing or give false, an empty value or none.
 */
#include "ax/session_hooks.h"

namespace vexa {

BrowserSurfaceHooks& browserSurfaceHooks() {
  // Built on the first call and returned by reference, so hooks assigned through it are seen by
  // every later call.
  static BrowserSurfaceHooks hooks;
  return hooks;
}

namespace viaHooks {

json attachElectron(const std::string& bundleId, const std::optional<std::string>& appName) {
  if (auto& f = browserSurfaceHooks().attachElectron) return f(bundleId, appName);
  return {{"error", "Electron sessions are not built yet: the DevTools bridge is missing (" + bundleId + ")"}};
}

void detachElectron(const std::string& bundleId) {
  if (auto& f = browserSurfaceHooks().detachElectron) f(bundleId);
}

std::vector<std::string> electronBundleIds() {
  auto& f = browserSurfaceHooks().electronBundleIds;
  return f ? f() : std::vector<std::string>{};
}

bool chromeIsRunning() {
  auto& f = browserSurfaceHooks().chromeIsRunning;
  return f && f();
}

bool chromeIsConnected() {
  auto& f = browserSurfaceHooks().chromeIsConnected;
  return f && f();
}

std::string chromePageUrl() {
  auto& f = browserSurfaceHooks().chromePageUrl;
  return f ? f() : "";
}

std::optional<pid_t> chromePid() {
  auto& f = browserSurfaceHooks().chromePid;
  return f ? f() : std::nullopt;
}

void chromeDisconnect() {
  if (auto& f = browserSurfaceHooks().chromeDisconnect) f();
}

}  // namespace viaHooks
}  // namespace vexa
