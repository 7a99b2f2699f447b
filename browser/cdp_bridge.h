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
#include "browser/page_scans.h"
#include "browser/page_snapshot_index.h"
#include "browser/runtime_values.h"
#include "browser/session_tabs.h"
#include "browser/tab_recording.h"
#include "browser/trusted_input.h"
#include "browser/viewport_reading.h"
#include "recording/vision_ocr.h"
#include "stores/tab_store.h"

namespace vexa {

class ChromeIdentityGuard;
class HumanGate;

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

  CDPBridge(Role role, uint16_t defaultPort);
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
  // Attached to a tab that "/json" still lists.
  bool isConnected();
  uint16_t port();
  std::optional<pid_t> chromePid();
  static bool targetExists(const std::string& targetId, uint16_t port);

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
  // The tabs, navigation and dialogs below, as the web rows call them (session_tabs.h).
  TabControl& tabs() { return tabs_; }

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

  // After a trusted click (cdp_spawned_tab.cpp): when the pinned tab kept
  // priorUrl and the click opened a page tab, the session moves to that tab.
  // Answers the adoption report ("new_tab_adopted", "spawned_extra_tabs"),
  // empty when nothing opened.
  json adoptSpawnedTab(CDPClient& client, const std::string& priorUrl, const std::set<std::string>& idsBefore);
  // After a link click the page did not follow (page/direct_navigation.cpp):
  // the tab sent to the link's address, unless it moved or began loading a
  // document since `clickedAt`. True when it was sent.
  bool navigateToUnfollowedLink(CDPClient& client, const std::string& href, Clock::time_point clickedAt,
                                bool unreadableLocationStayed);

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

  // Navigation and owned tabs (cdp_navigation.cpp). The session owns the tabs
  // it opened or reused; TabStore remembers them across runs, keyed by
  // tabStoreKey(). Operations that change the session's tab or connection
  // (these, launch, the tab operations) run one at a time per session.
  // What a navigation answers: the new page's summary with the navigation's
  // keys, or those keys alone for a caller that scans, or does not, itself.
  enum class NavigationAnswer { withSummary, locationOnly };
  json navigate(const std::string& url, bool newTab = false,
                NavigationAnswer answer = NavigationAnswer::withSummary);
  // The bounded wait for the main frame's load; its outcome is left in lastLoadOutcome.
  void waitForLoad(double seconds);
  bool isOwnedTabAlive(const std::string& targetId);
  // The "webSocketDebuggerUrl" that "/json" on the port gives the target,
  // kept only when it is ws://127.0.0.1:<port>/devtools/….
  static std::optional<std::string> webSocketURLForTarget(const std::string& targetId, uint16_t port);
  // A released owned tab for a launch, reclaimed; its row is dropped when the tab has gone.
  std::optional<std::string> restoreOwnedTab(const std::optional<std::string>& url, int key);
  std::optional<TabStore::Row> reusableTabRow(const std::optional<std::string>& url, int key);
  // A new tab opened through the browser-level session; changes no state of the session.
  Result<std::string> createOwnedTab(int key, const std::optional<std::string>& url);
  // An open page showing the URL, else one of its origin.
  std::optional<std::string> findTarget(const std::string& url);
  std::set<std::string> liveTargetIds();
  // The port of the adopted endpoint; 0 for the automation browser's pipe.
  int tabStoreKey() { return launcher_.port(); }
  // Tests shorten the load waits: 15 s after a navigation, 10 s after a
  // blank landing and after a launch.
  void setLoadWaits(double navigation, double shorter);

  // Launch of the automation browser (cdp_launch.cpp): attached to an owned
  // tab of a running or newly started browser, or the reason it is not.
  json launch(const std::optional<std::string>& url = std::nullopt, bool resetProfile = false,
              NavigationAnswer answer = NavigationAnswer::withSummary);
  // Whether the user's own Chrome runs, for the launch's rule; tests replace it.
  void setUserChromeProbe(std::function<bool()> probe);
  // Where a launch hands the user a step it cannot take itself (the profile
  // picker); without one, such a launch answers an error.
  void setHumanGate(HumanGate& gate);

  // Tab management (cdp_tabs.cpp): the agent lists, switches, opens, closes,
  // adopts and pins the tabs of the automation browser. A move to another
  // tab connects to it before the old connection is let go, so a failed
  // connection leaves the session working where it was.
  json listTargets();
  json switchTarget(const std::string& targetId);
  json newTab(const std::optional<std::string>& url);
  json closeTab(const std::optional<std::string>& targetId, const std::optional<std::string>& urlPattern);
  json adoptTarget(const std::string& urlPattern);
  json attachToTarget(const std::string& targetId);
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

  // Where adoptTarget looks for an automation browser when none is attached;
  // tests move the range off the ports other programs use.
  void setAdoptionPorts(uint16_t base, int count);

 private:
  static bool listsTarget(const std::vector<json>& targets, const std::string& targetId);
  json navigateLocked(const std::string& url, bool newTab);
  json openInNewOwnedTab(const std::string& url);
  json navigateInReusedTab(const std::string& targetId, const std::string& url);
  json navigateCurrentTab(const std::shared_ptr<CDPClient>& client, const std::string& url);
  json navigationResult(const std::shared_ptr<CDPClient>& client, const std::string& requestedURL);
  // A navigation's answer as asked: a navigated page's summary under its keys, or the keys alone.
  json answerNavigation(json navigated, NavigationAnswer answer);
  struct PageReading {
    std::optional<std::string> url;
    std::optional<std::string> title;
  };
  PageReading readPage(CDPClient& client);
  std::pair<std::string, std::string> claimPage(const std::string& targetId, CDPClient& client);
  struct LoadState {
    bool complete = false;
    std::string location;
  };
  LoadState loadState(CDPClient& client);
  bool canConnectTo(const std::string& targetId);
  std::pair<double, double> loadWaits();  // the navigation's and the short one
  Result<std::string> openTab(CDPClient& creator, const std::string& url);
  void takeConnection(const std::shared_ptr<CDPClient>& client, const std::string& targetId,
                      LoadedDocument loaded = LoadedDocument::kept);
  void restoreRememberedTabs(const std::string& initialTargetId);
  void handOverRememberedTab(const std::string& initialTargetId, const std::string& url);
  // What a navigation learns of its main document, forgotten before the next.
  void clearNavigationEvidence();
  json launchResult(const std::string& status, const std::string& targetId, const std::shared_ptr<CDPClient>& client);
  json launchLocked(const std::optional<std::string>& url, bool resetProfile);
  json switchTargetLocked(const std::string& targetId);
  std::vector<json> pageTargets();
  std::optional<std::string> pageMatching(const std::string& urlPattern);

  InputLink inputLink();

  // Held for the whole of each operation that changes the session's tab or
  // connection, so that two of them never interleave their moves.
  std::mutex tabOperationLock_;
  std::mutex settingsLock_;  // guards the fields below
  double navigationLoadWait_ = 15;
  double shortLoadWait_ = 10;
  std::function<bool()> userChromeProbe_;  // guarded by settingsLock_
  HumanGate* humanGate_ = nullptr;         // guarded by settingsLock_
  uint16_t adoptionBasePort_ = CDPChromeLauncher::kDefaultBasePort;  // guarded by settingsLock_
  int adoptionPortCount_ = CDPChromeLauncher::kPortsExamined;        // guarded by settingsLock_
  std::shared_ptr<ChromeIdentityGuard> identityGuard_;              // guarded by settingsLock_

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
  SessionTabs tabs_{*this};
  // Declared after what its tasks touch, so it stops first.
  base::SerialQueue stateQueue_{"vexa.cdp.state"};
};

}  // namespace vexa
