#include "ax/session_manager.h"

namespace vexa {

SessionManager& SessionManager::shared() {
  static SessionManager* instance = new SessionManager();  // kept for the life of the process
  return *instance;
}

void SessionManager::recordFlowStep(const std::string& toolName, const json& arguments,
                                    const std::optional<std::string>& windowTitle, std::optional<int> elementCount,
                                    const std::optional<std::string>& context) {
  if (auto* flows = flows_.load())
    flows->recordStep(toolName, arguments, windowTitle, elementCount, std::nullopt, context, false);
}

std::optional<RunningApplication> SessionManager::targetAppSnapshot() {
  return onQueue([](State& s) { return s.targetApp; });
}

std::optional<std::string> SessionManager::safariTabURLSnapshot() {
  return onQueue([](State& s) { return s.safariTabURL; });
}

bool SessionManager::chromeSessionActiveSnapshot() {
  return onQueue([](State& s) { return s.chromeSessionActive; });
}

std::optional<std::string> SessionManager::lastBrowserSurfaceSnapshot() {
  return onQueue([](State& s) { return s.lastBrowserSurface; });
}

std::optional<ScanResult> SessionManager::lastScanSnapshot() {
  return onQueue([](State& s) { return s.lastScan; });
}

}  // namespace vexa
