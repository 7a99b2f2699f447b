#pragma once
// One browser session: Vexa's hold on its automation Chromium or on one
// Electron application, and the state the session's operations share.
//
// Tool threads run the session's operations several at a time, and event
// handlers run on the connection's delivery thread, so the state has one
// owner: the session's state queue. Operations copy out what they need,
// call out (send a command, wait for an event) on their own thread, and
// write the outcome back; event handlers post to the queue and never block.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/serial_queue.h"
#include "browser/agent_world.h"
#include "browser/cdp_chrome_launcher.h"
#include "browser/cdp_client.h"
#include "browser/downloads.h"
#include "browser/emulation_controls.h"
#include "browser/javascript_dialogs.h"
#include "browser/network_activity.h"
#include "browser/network_capture.h"
#include "browser/page_activity.h"
#include "browser/page_scans.h"
#include "browser/page_snapshot_index.h"
#include "browser/runtime_values.h"
#include "browser/tab_navigation.h"
#include "browser/tab_recording.h"
#include "browser/trusted_input.h"
#include "browser/viewport_reading.h"
#include "recording/vision_ocr.h"
#include "stores/tab_store.h"

namespace vexa {

class ChromeIdentityGuard;

class CDPBridge : public std::enable_shared_from_this<CDPBridge> {
 public:
  struct Role {
    // The bundle id of the Electron application; none for the automation browser.
    std::optional<std::string> electronBundleID;
    bool isChrome() const { return !electronBundleID; }
    static Role chrome() { return {}; }
    static Role electron(std::string bundleID) { return {std::move(bundleID)}; }
  };

  using PageTool = vexa::PageTool;

  using Clock = std::chrono::system_clock;
  using Text = std::optional<std::string>;
  static constexpr uint16_t kChromePort = 9222;

  // The tabs the session owns are remembered in `tabStore`, which outlives it.
  CDPBridge(Role role, uint16_t defaultPort, TabStore& tabStore);
  CDPBridge(const CDPBridge&) = delete;
  CDPBridge& operator=(const CDPBridge&) = delete;

  // The automation browser's session, made on first use; making it starts
  // nothing.
  static std::shared_ptr<CDPBridge> shared();
  // The active Electron application's session, else the shared one.
  static std::shared_ptr<CDPBridge> current();
  // The session an agent's application hint names.
  static std::shared_ptr<CDPBridge> forApp(const std::string& hint);

  bool isRunning();
  uint16_t port();
  std::optional<pid_t> chromePid();

  using PageIdentity = vexa::PageIdentity;
  // What the session holds of its page, each read at once on the state
  // queue: the address and title the last navigation or scan left, the
  // current tab's connection. The last scan is the scans' (pageScans()).
  PageIdentity currentPage();
  std::string pageUrl();
  std::shared_ptr<CDPClient> client();

  const Role role;
  const uint16_t defaultPort;
  // The process behind the session; it guards itself.
  CDPChromeLauncher& launcher() { return launcher_; }

  // The session's parts, each with its own state on the session's state
  // queue (agent_world.h, tab_recording.h, network_capture.h,
  // emulation_controls.h, downloads.h, page_scans.h). The capture and the
  // controls go with the session to every connection it prepares; the
  // recording films whichever tab it holds; the scans keep the last scan of
  // the session's page.
  // The page agent's world in the session's tab, and the preparation of every connection.
  AgentWorld& agentWorld() { return agentWorld_; }
  TabRecording& tabRecording() { return tabRecording_; }
  NetworkCapture& networkCapture() { return networkCapture_; }
  EmulationControls& emulation() { return emulation_; }
  Downloads& downloads() { return downloads_; }
  // Mouse, keys and the clicks built on them (trusted_input.h).
  TrustedInput& input() { return input_; }
  PageScans& pageScans() { return pageScans_; }
  // The viewport's screenshot, the text recognised on it and the read
  // fallback (viewport_reading.h).
  ViewportReading& viewport() { return viewport_; }
  // The requests in flight, the main document's outcome and the bursts the
  // action log records (network_activity.h); the JavaScript dialogs
  // (javascript_dialogs.h). Both follow the session to every connection it prepares.
  NetworkActivity& networkActivity() { return networkActivity_; }
  JavaScriptDialogs& dialogs() { return dialogs_; }
  // What the network, the main frame and the dialogs have reported so far (page_activity.h).
  PageActivity pageActivity();
  // The launch, the navigation and the tabs (tab_navigation.h), and the web
  // rows' TabControl.
  TabNavigation& tabs() { return tabs_; }
  // What the layers above learn from the session's pages (page_analysis.h),
  // handed to the parts that read the pages.
  void analysePagesWith(PageAnalysis analysis);

  struct State {
    std::shared_ptr<CDPClient> client;
    std::string pageUrl;
    std::string pageTitle;
    std::optional<std::string> electronBundleID;
    std::set<std::string> ownedTargetIds;
    std::optional<std::string> currentTargetId;

    std::string lastLoadOutcome;
  };

  // Runs body(State&) on the state queue and answers what it returns. The
  // body must not send, wait or call into another session: everything else
  // that touches the session waits behind it.
  template <class F>
  auto withState(F&& body) -> std::invoke_result_t<F&, State&> {
    return stateQueue_.sync([&]() -> std::invoke_result_t<F&, State&> { return body(state_); });
  }
  // For event handlers, which must not block: runs body(State&) later, in order.
  void postState(std::function<void(State&)> body);

  // Every connection the session takes is prepared by its agent world (agent_world.h).
  using LoadedDocument = AgentWorld::LoadedDocument;
  // Forgets the previous page's address, title and scan.
  void resetPageState();

  // Failed loads and verification walls (navigation_gates.cpp): pure
  // functions of what the navigation recorded and of the page reached.
  struct NavigationRecord {
    std::optional<std::string> mainDocErrorText;
    std::optional<int> mainDocStatus;
    std::string lastLoadOutcome;
  };
  static std::optional<json> classifyNavigationError(const NavigationRecord& record, const std::string& requestedURL,
                                                     const std::string& finalURL);
  // The same over the session's recorded fields, copied at once.
  std::optional<json> classifyNavigationError(const std::string& requestedURL, const std::string& finalURL);
  static std::optional<json> detectGate(const std::string& requestedURL, const std::string& finalURL,
                                        const std::string& title);

  // Teardown (cdp_teardown.cpp). disconnect lets the tab go and forgets the
  // session's settings but leaves the browser running for a later launch;
  // shutdown also stops the browser. Neither fails.
  json disconnect();
  json shutdown();
  // The process of this user that listens on the loopback port.
  static std::optional<pid_t> portListenerPid(uint16_t port);

  // Electron applications (cdp_electron.cpp): the application's earlier
  // instances quit, it starts again with this session's debug port, and the
  // session attaches to its page. Blocks for the whole relaunch.
  json attachElectron(const std::string& bundleID, const std::optional<std::string>& appName);
  // Lets the page go, stops the relaunched application and leaves the registry.
  void detachElectron();

  // The guard that stops this session's browser when the user's own Chrome
  // goes: the shared session's is armed at its creation, by every launch
  // that attached a tab and by an adoption, and stopped by shutdown.
  std::shared_ptr<ChromeIdentityGuard> identityGuard();
  void setIdentityGuard(std::shared_ptr<ChromeIdentityGuard> guard);

 private:
  InputLink inputLink();
  TabLink tabLink();

  // Held for the whole of each operation that changes the session's tab or
  // connection (the launch, the navigation and the tab moves of tabs_, the
  // teardown, the Electron attach), so that two of them never interleave
  // their moves.
  std::mutex tabOperationLock_;
  TabStore& tabStore_;
  std::mutex settingsLock_;                             // guards the field below
  std::shared_ptr<ChromeIdentityGuard> identityGuard_;  // guarded by settingsLock_

  CDPChromeLauncher launcher_;
  State state_;  // only on stateQueue_
  // Handed stateQueue_ before it is made, and use it only after; declared
  // before it, so that what it runs as it stops still finds their state.
  TabRecording tabRecording_;
  NetworkCapture networkCapture_;
  EmulationControls emulation_;
  Downloads downloads_;
  AgentWorld agentWorld_;
  TrustedInput input_;
  PageScans pageScans_;
  ViewportReading viewport_;
  NetworkActivity networkActivity_;
  JavaScriptDialogs dialogs_;
  TabNavigation tabs_;
  // Declared after what its tasks touch, so it stops first.
  base::SerialQueue stateQueue_{"vexa.cdp.state"};
};

}  // namespace vexa
