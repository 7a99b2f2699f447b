#pragma once
// The one native-application session of the whole system, shared by every
// client: the attached application, its scanner, last scan and observer,
// the browser surfaces in use, and the baseline of the next diff. Every
// operation that touches this state runs whole under one recursive lock.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ax/ax_observer_bridge.h"
#include "ax/ax_scanner.h"
#include "base/json.h"
#include "platform/workspace.h"

namespace vexa {

using platform::RunningApplication;

class SessionManager {
 public:
  static SessionManager& shared();
  SessionManager() = default;

  template <class F>
  auto withLock(F&& body) -> decltype(body()) {
    std::lock_guard guard(lock);
    return body();
  }

  // Session start and end.
  json startSession(const std::optional<std::string>& appName, const std::optional<std::string>& bundleId,
                    bool activate, bool confirmChromeTakeover = false);
  json endSession(const std::optional<std::string>& saveAs, const std::optional<std::string>& target);
  std::optional<std::string> resolveEndSurface(const std::string& lowerTarget);
  void markSafariSurface(const std::string& url);
  void markChromeSurface();
  std::vector<std::string> activeSurfaces();

  // Rescans and element actions.
  json getPageInfo();
  json scanWebArea();
  json currentScanInfo();
  json rescanWithDiff();
  json performElementAction(const std::string& toolName, const json& arguments);

  // Reports; the first two only under the lock.
  json scanJSON(const ScanResult& scan, const RunningApplication& app);
  json diffScans(const ScanResult& scan);
  json listApps();

  // Application lookup and launch.
  static std::vector<RunningApplication> runningAppsWithWindows();
  static std::optional<RunningApplication> findRunningApp(const std::vector<RunningApplication>& apps,
                                                          const std::optional<std::string>& bundleId,
                                                          const std::optional<std::string>& appName);
  static std::optional<platform::InstalledApplication> appForLaunch(const std::optional<std::string>& bundleId,
                                                                    const std::optional<std::string>& appName);
  static std::optional<RunningApplication> launchAndWait(const platform::InstalledApplication& app, bool activate,
                                                         const std::optional<std::string>& bundleId,
                                                         const std::optional<std::string>& appName);
  static std::optional<std::string> resolveBundleId(const std::optional<std::string>& bundleId,
                                                    const std::optional<std::string>& appName);
  static bool isElectronApp(const std::optional<std::string>& bundleId);
  static bool isChromeTarget(const std::optional<std::string>& appName, const std::optional<std::string>& bundleId);
  static std::string runningAppNames(const std::vector<RunningApplication>& apps);

  // Snapshots for the dispatcher, each taken under the lock.
  std::optional<RunningApplication> targetAppSnapshot();
  std::optional<std::string> safariTabURLSnapshot();
  bool chromeSessionActiveSnapshot();
  std::optional<std::string> lastBrowserSurfaceSnapshot();
  std::optional<ScanResult> lastScanSnapshot();

  // Fields, in this order, guarded by `lock`.
  std::optional<RunningApplication> targetApp;
  std::unique_ptr<AXScanner> scanner;
  std::optional<ScanResult> lastScan;
  std::optional<std::string> safariTabURL;
  bool chromeSessionActive = false;
  std::optional<std::string> lastBrowserSurface;
  std::map<std::string, std::optional<std::string>> previousTools;
  std::map<std::string, std::string> previousRoles;
  std::unique_ptr<AXObserverBridge> axObserver;
  std::recursive_mutex lock;
};

}  // namespace vexa
