#pragma once
// A browser session's tabs and navigation: the launch that attaches it to an
// owned tab, the navigation of that tab or of another it owns, and the
// agent's moves between tabs (list, switch, open, close, adopt, pin), with
// the tabs a click opened or a link the page did not follow. The session owns
// the tabs it opened or reused; TabStore remembers them across runs, keyed by
// tabStoreKey(). Its settings are its own; the session's tab and page record
// it reads and writes through its TabLink, on the session's state queue.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "browser/cdp_chrome_launcher.h"
#include "browser/cdp_client.h"
#include "browser/page_scans.h"
#include "browser/session_link.h"
#include "browser/tab_control.h"
#include "stores/tab_store.h"

namespace vexa {

class ChromeIdentityGuard;
class Downloads;
class EmulationControls;
class HumanGate;
class TrustedInput;

// What the tabs and navigation use of their session besides its queue and its tab.
struct TabLink {
  using Clock = std::chrono::system_clock;
  using Text = std::optional<std::string>;

  // When the page's events last arrived, for the load waits and the
  // unfollowed link: a load, the browser's own network idle, a navigation
  // of the main frame, the start of a main document's request.
  struct PageEvents {
    Clock::time_point loadAt;
    Clock::time_point networkIdleAt;
    Clock::time_point mainFrameNavigatedAt;
    Clock::time_point mainDocumentRequestAt;
  };

  SessionLink session;
  CDPChromeLauncher& launcher;
  // Held for the whole of each operation that changes the session's tab or
  // connection (these, the teardown, the Electron attach), so two of them
  // never interleave their moves.
  std::mutex& tabOperations;
  // Where the owned tabs are remembered across runs, keyed by tabStoreKey().
  TabStore& store;
  // A new page's summary, the activation a new page has not seen, the
  // interception a new tab waits for, the folder a launch gives downloads.
  PageScans& scans;
  TrustedInput& input;
  EmulationControls& emulation;
  Downloads& downloads;

  // Every connection is prepared before any page work; a blank first
  // document that the navigation replaces at once is given no agent world.
  std::function<void(const std::shared_ptr<CDPClient>& client, const std::string& targetId, bool replacedAtOnce)>
      prepare;
  // Forgets the previous page's address, title and scan.
  std::function<void()> resetPage;
  std::function<json(int minWaitMs, int quietMs, int maxMs)> waitForNetworkIdle;
  std::function<std::optional<json>()> pendingDialog;
  std::function<json(bool accept, const Text& promptText)> answerDialog;
  // A failed load or a verification wall that the navigation to requestedURL met.
  std::function<std::optional<json>(const std::string& requestedURL, const std::string& finalURL,
                                    const std::string& title)>
      navigationGate;
  // Lets the tab go and forgets the session's settings (cdp_teardown.cpp).
  std::function<json()> disconnect;
  // The guard that stops the browser when the user's own Chrome goes.
  std::function<std::shared_ptr<ChromeIdentityGuard>()> identityGuard;

  // The session's record, each read or written at once on the state queue.
  // Writes the address and title that are given; answers the record as it then is.
  std::function<PageIdentity(const Text& url, const Text& title)> recordPage;
  std::function<PageEvents()> pageEvents;
  // The navigation's outcome ("networkIdle", "load", "timeout"), and its
  // evidence forgotten before the next one.
  std::function<void(const std::string& outcome)> recordLoadOutcome;
  std::function<void()> forgetNavigationEvidence;
  // The loader that a navigation's reply named: its document's evidence is the one that counts.
  std::function<void(const std::string& loaderId)> followNavigation;
  std::function<std::set<std::string>()> ownedTabs;
  std::function<void(const std::set<std::string>& targetIds)> ownTabs;
  // The connection becomes the session's, on an owned tab that becomes
  // current; answers the connection it replaced, still open.
  std::function<std::shared_ptr<CDPClient>(const std::shared_ptr<CDPClient>& client, const std::string& targetId)>
      takeTab;
  // A closed tab leaves the owned ones, and the current one when it was, and its dialogs go with it.
  std::function<void(const std::string& targetId)> dropTab;
  // The current tab's connection let go of before a launch: it is taken
  // from the session, and answered, only while a tab is current.
  std::function<std::shared_ptr<CDPClient>()> releaseCurrentTab;
};

class TabNavigation final : public TabControl {
 public:
  using Clock = TabLink::Clock;
  using Text = TabLink::Text;

  explicit TabNavigation(TabLink link);
  TabNavigation(const TabNavigation&) = delete;
  TabNavigation& operator=(const TabNavigation&) = delete;

  bool isRunning() override;
  bool isConnected() override;
  std::vector<json> targets() override;
  std::string pageUrl() override;
  std::string pageTitle() override;
  static bool targetExists(const std::string& targetId, uint16_t port);
  static bool listsTarget(const std::vector<json>& targets, const std::string& targetId);

  // The launch (cdp_launch.cpp), by default with the page's summary.
  json launch(const Text& url = std::nullopt, bool resetProfile = false,
              NavigationAnswer answer = NavigationAnswer::withSummary) override;
  // Whether the user's own Chrome runs, for the launch's rule; tests replace it.
  void setUserChromeProbe(std::function<bool()> probe);
  // Where a launch hands the user a step it cannot take itself (the profile
  // picker); without one, such a launch answers an error.
  void setHumanGate(HumanGate& gate);

  // Navigation (cdp_navigation.cpp): the current owned tab, a released tab
  // of the URL's origin, or a new owned tab goes to the URL. The web rows'
  // navigate answers the keys alone; navigateAndSummarize adds the new page's summary.
  json navigate(const std::string& url, bool newTab) override;
  json navigateAndSummarize(const std::string& url, bool newTab = false);
  // The bounded wait for the main frame's load; its outcome is left in the session's record.
  void waitForLoad(double seconds);
  bool isOwnedTabAlive(const std::string& targetId);
  // The "webSocketDebuggerUrl" that "/json" on the port gives the target,
  // kept only when it is ws://127.0.0.1:<port>/devtools/….
  static std::optional<std::string> webSocketURLForTarget(const std::string& targetId, uint16_t port);
  // A released owned tab for a launch, reclaimed; its row is dropped when the tab has gone.
  std::optional<std::string> restoreOwnedTab(const Text& url, int key);
  std::optional<TabStore::Row> reusableTabRow(const Text& url, int key);
  // A new tab opened through the browser-level session; changes no state of the session.
  Result<std::string> createOwnedTab(int key, const Text& url);
  // An open page showing the URL, else one of its origin.
  std::optional<std::string> findTarget(const std::string& url) override;
  std::set<std::string> liveTargetIds();
  // The port of the adopted endpoint; 0 for the automation browser's pipe.
  int tabStoreKey() { return link_.launcher.port(); }
  // Tests shorten the load waits: 15 s after a navigation, 10 s after a
  // blank landing and after a launch.
  void setLoadWaits(double navigation, double shorter);

  // The agent's tabs (cdp_tabs.cpp). A move to another tab connects to it
  // before the old connection is let go, so a failed connection leaves the
  // session working where it was.
  json listTargets() override;
  json switchTarget(const std::string& targetId) override;
  json newTab(const Text& url) override;
  json closeTab(const Text& targetId, const Text& urlPattern) override;
  json adoptTarget(const std::string& urlPattern) override;
  json attachToTarget(const std::string& targetId) override;
  // Where adoptTarget looks for an automation browser when none is attached;
  // tests move the range off the ports other programs use.
  void setAdoptionPorts(uint16_t base, int count);
  json disconnect() override;
  json handleDialog(bool accept, const Text& promptText) override;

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

 private:
  json navigateLocked(const std::string& url, bool newTab);
  json openInNewOwnedTab(const std::string& url);
  json navigateInReusedTab(const std::string& targetId, const std::string& url);
  json navigateCurrentTab(const std::shared_ptr<CDPClient>& client, const std::string& url);
  json navigationResult(const std::shared_ptr<CDPClient>& client, const std::string& requestedURL);
  // Sends "Page.navigate" and follows the navigation it starts; answers the reply.
  json issueNavigation(CDPClient& client, const std::string& url);
  // A navigation's answer as asked: a navigated page's summary under its keys, or the keys alone.
  json answerNavigation(json navigated, NavigationAnswer answer);
  struct PageReading {
    Text url;
    Text title;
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
                      bool replacedAtOnce = false);
  void restoreRememberedTabs(const std::string& initialTargetId);
  void handOverRememberedTab(const std::string& initialTargetId, const std::string& url);
  // What a navigation learns of its main document, forgotten before the next.
  void clearNavigationEvidence();
  json launchResult(const std::string& status, const std::string& targetId, const std::shared_ptr<CDPClient>& client);
  json launchLocked(const Text& url, bool resetProfile);
  json switchTargetLocked(const std::string& targetId);
  std::vector<json> pageTargets();
  std::optional<std::string> pageMatching(const std::string& urlPattern);

  TabLink link_;
  std::mutex settingsLock_;  // guards the fields below
  double navigationLoadWait_ = 15;
  double shortLoadWait_ = 10;
  std::function<bool()> userChromeProbe_;
  HumanGate* humanGate_ = nullptr;
  uint16_t adoptionBasePort_ = CDPChromeLauncher::kDefaultBasePort;
  int adoptionPortCount_ = CDPChromeLauncher::kPortsExamined;
};

}  // namespace vexa
