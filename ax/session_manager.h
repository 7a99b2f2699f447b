#pragma once
// The one native-application session of the whole system, shared by every
// client: the attached application, its scanner, last scan and observer,
// the browser surfaces in use, and the baseline of the next diff.
//
// The state lives on the session's own queue: its scans and state changes
// run there one at a time, in order. What may take seconds or reaches other
// subsystems (launching and waiting for an application, acting on it and
// waiting for it to settle, the browser sessions and the flow recording) runs on
// the caller's thread between those steps, so nothing waits behind it.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ax/ax_observer_bridge.h"
#include "ax/attached_session.h"
#include "ax/ax_scanner.h"
#include "ax/browser_surfaces.h"
#include "base/json.h"
#include "base/serial_queue.h"
#include "platform/workspace.h"
#include "stores/flow_recorder.h"

namespace vexa {

using platform::RunningApplication;

class SessionManager final : public AttachedSession {
 public:
  static SessionManager& shared();
  // Without a flow recording, the session's steps are recorded nowhere.
  SessionManager() = default;
  explicit SessionManager(FlowRecording& flows) : flows_(&flows) {}
  // The shared session's recording, handed over by the program at start-up.
  void recordFlowsIn(FlowRecording& flows) { flows_ = &flows; }
  // The browser sessions beside this one, handed over by the program at
  // start-up; until then, none (NoBrowserSurfaces).
  void reachBrowsersThrough(BrowserSurfaces& browsers) { browsers_ = &browsers; }
  BrowserSurfaces& browsers() { return *browsers_.load(); }

  // Session start and end. A Chrome target is the web router's: callers send
  // it there, after the accessibility check that every start answers first.
  static std::optional<json> accessibilityRefusal();
  json startSession(const std::optional<std::string>& appName, const std::optional<std::string>& bundleId,
                    bool activate, bool confirmChromeTakeover = false);
  json endSession(const std::optional<std::string>& saveAs, const std::optional<std::string>& target);
  void markSafariSurface(const std::string& url);
  void markChromeSurface() override;
  std::vector<std::string> activeSurfaces();

  // Rescans and element actions.
  json getPageInfo();
  json scanWebArea() override;
  json currentScanInfo();
  json rescanWithDiff();
  json performElementAction(const std::string& toolName, const json& arguments);
  // A step of the session's flow; the input tools record theirs here too.
  void recordFlowStep(const std::string& toolName, const json& arguments,
                      const std::optional<std::string>& windowTitle = {}, std::optional<int> elementCount = {},
                      const std::optional<std::string>& context = {});

  // Reports; both replace the baseline of the next diff.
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

  // Snapshots for the dispatcher.
  std::optional<RunningApplication> targetAppSnapshot();
  std::optional<std::string> targetAppBundleId() override;
  std::optional<std::string> safariTabURLSnapshot() override;
  bool chromeSessionActiveSnapshot() override;
  std::optional<std::string> lastBrowserSurfaceSnapshot();
  std::optional<ScanResult> lastScanSnapshot();
  bool hasScannedTool(const std::string& toolName) override;

 private:
  struct State {
    std::optional<RunningApplication> targetApp;
    std::unique_ptr<AXScanner> scanner;
    std::optional<ScanResult> lastScan;
    std::optional<std::string> safariTabURL;
    bool chromeSessionActive = false;
    std::optional<std::string> lastBrowserSurface;
    std::map<std::string, std::optional<std::string>> previousTools;
    std::map<std::string, std::string> previousRoles;
    // Shared with an element action that waits on it off the queue.
    std::shared_ptr<AXObserverBridge> axObserver;
  };

  // Runs body(State&) on the queue and answers what it returns.
  template <class F>
  auto onQueue(F&& body) {
    return queue_.sync([&] { return body(state_); });
  }
  json scanJSONOnQueue(State& s, const ScanResult& scan, const RunningApplication& app);
  json diffScansOnQueue(State& s, const ScanResult& scan);
  json getPageInfoOnQueue(State& s);
  std::optional<std::string> resolveEndSurface(State& s, const std::string& lowerTarget,
                                               const std::string& chromePage);

  std::atomic<FlowRecording*> flows_{nullptr};
  NoBrowserSurfaces noBrowsers_;
  std::atomic<BrowserSurfaces*> browsers_{&noBrowsers_};
  State state_;  // only on queue_
  // Declared after the state its tasks touch, so it stops first.
  base::SerialQueue queue_{"vexa.ax.session"};
};

}  // namespace vexa
