/*
 * Gives other code copies of single pieces of session state, each read in its own visit to the
 * queue. Two snapshots taken one after the other may therefore describe different moments. Flow
 * steps are passed on without entering the queue.
 */
#include "ax/session_manager.h"

namespace vexa {

SessionManager& SessionManager::shared() {
  // Initialization of a local static is thread-safe, and since the object is never deleted, no
  // destructor runs at exit while other threads may still use it.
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

std::optional<std::string> SessionManager::targetAppBundleId() {
  // Empty both when nothing is attached and when the target has no bundle id.
  return onQueue([](State& s) { return s.targetApp ? s.targetApp->bundleIdentifier : std::nullopt; });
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

bool SessionManager::hasScannedTool(const std::string& toolName) {
  return onQueue([&](State& s) {
    // Before the first scan no tool counts as known.
    if (!s.lastScan) return false;
    for (const auto& element : s.lastScan->elements)
      if (element.toolName == toolName) return true;
    return false;
  });
}

}  // namespace vexa
