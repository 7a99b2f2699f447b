#include "ax/session_manager.h"

namespace vexa {

SessionManager& SessionManager::shared() {
  static SessionManager* instance = new SessionManager();  // kept for the life of the process
  return *instance;
}

std::optional<RunningApplication> SessionManager::targetAppSnapshot() {
  return withLock([&] { return targetApp; });
}

std::optional<std::string> SessionManager::safariTabURLSnapshot() {
  return withLock([&] { return safariTabURL; });
}

bool SessionManager::chromeSessionActiveSnapshot() {
  return withLock([&] { return chromeSessionActive; });
}

std::optional<std::string> SessionManager::lastBrowserSurfaceSnapshot() {
  return withLock([&] { return lastBrowserSurface; });
}

std::optional<ScanResult> SessionManager::lastScanSnapshot() {
  return withLock([&] { return lastScan; });
}

}  // namespace vexa
