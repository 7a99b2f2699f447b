#include "ax/session_hooks.h"

namespace vexa {

SessionFlowHooks& sessionFlowHooks() {
  static SessionFlowHooks hooks;
  return hooks;
}

BrowserSurfaceHooks& browserSurfaceHooks() {
  static BrowserSurfaceHooks hooks;
  return hooks;
}

namespace viaHooks {

void beginRecording(const std::string& appName, const std::optional<std::string>& bundleId) {
  if (auto& f = sessionFlowHooks().beginRecording) f(appName, bundleId, std::nullopt);
}

void recordStep(const std::string& toolName, const json& arguments, const std::optional<std::string>& windowTitle,
                std::optional<int> elementCount, const std::optional<std::string>& context) {
  if (auto& f = sessionFlowHooks().recordStep) f(toolName, arguments, windowTitle, elementCount, context);
}

json endRecording(const std::optional<std::string>& name) {
  if (auto& f = sessionFlowHooks().endRecording) return f(name);
  return {{"error", "not recording"}};
}

json webStartSession(const json& arguments) {
  if (auto& f = browserSurfaceHooks().webStartSession) return f(arguments);
  return {{"error", "Chrome sessions are not built yet: the automation browser is missing"}};
}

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
