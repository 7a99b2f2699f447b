#include <thread>

#include "base/error_result.h"
#include "base/log.h"
#include "browser/runtime_values.h"
#include "browser/tab_navigation.h"
#include "browser/trusted_input.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTag = "cdp-bridge";
// A new tab may reach the target list a moment after its creation is answered.
constexpr int kNewTabLookups = 6;
constexpr auto kNewTabLookupPause = 50ms;
constexpr auto kLoadPoll = 50ms;

using base::error;

json evaluation(const char* expression) { return json{{"expression", expression}, {"returnByValue", true}}; }

bool isBlankLocation(const std::string& location) { return location.empty() || location.rfind("about:blank", 0) == 0; }

}  // namespace

TabNavigation::TabNavigation(TabLink link) : link_(std::move(link)) {}

bool TabNavigation::listsTarget(const std::vector<json>& targets, const std::string& targetId) {
  for (const auto& target : targets)
    if (base::textField(target, "id") == targetId) return true;
  return false;
}

bool TabNavigation::isRunning() { return link_.launcher.isRunning(); }

std::vector<json> TabNavigation::targets() {
  return link_.launcher.isRunning() ? link_.launcher.targets() : std::vector<json>{};
}

// Writing nothing, the record answers as it is.
std::string TabNavigation::pageUrl() { return link_.recordPage(std::nullopt, std::nullopt).url; }

std::string TabNavigation::pageTitle() { return link_.recordPage(std::nullopt, std::nullopt).title; }

bool TabNavigation::isConnected() {
  if (!link_.launcher.isRunning()) return false;
  auto tab = link_.session.currentTab();
  if (!tab.client || !tab.client->isConnected()) return false;
  if (!tab.targetId) return false;
  // The launcher asks its own browser over the pipe, an adopted endpoint on its port.
  return listsTarget(link_.launcher.targets(), *tab.targetId);
}

bool TabNavigation::targetExists(const std::string& targetId, uint16_t port) {
  return listsTarget(CDPClient::fetchTargets(port), targetId);
}

void TabNavigation::setLoadWaits(double navigation, double shorter) {
  std::lock_guard guard(settingsLock_);
  navigationLoadWait_ = navigation;
  shortLoadWait_ = shorter;
}

std::pair<double, double> TabNavigation::loadWaits() {
  std::lock_guard guard(settingsLock_);
  return {navigationLoadWait_, shortLoadWait_};
}

bool TabNavigation::isOwnedTabAlive(const std::string& targetId) {
  return listsTarget(link_.launcher.targets(), targetId);
}

std::set<std::string> TabNavigation::liveTargetIds() {
  std::set<std::string> ids;
  if (!link_.launcher.isRunning()) return ids;
  for (const auto& target : link_.launcher.targets())
    if (auto id = base::textField(target, "id")) ids.insert(*id);
  return ids;
}

std::optional<std::string> TabNavigation::webSocketURLForTarget(const std::string& targetId, uint16_t port) {
  // fetchTargets keeps only URLs that pass the peer check.
  for (const auto& target : CDPClient::fetchTargets(port))
    if (base::textField(target, "id") == targetId) return base::textField(target, "webSocketDebuggerUrl");
  return std::nullopt;
}

// The pipe reaches every target the browser lists; an endpoint reached by
// port needs the target's own WebSocket.
bool TabNavigation::canConnectTo(const std::string& targetId) {
  uint16_t port = link_.launcher.port();
  return port == 0 || webSocketURLForTarget(targetId, port).has_value();
}

std::optional<std::string> TabNavigation::findTarget(const std::string& url) {
  if (!link_.launcher.isRunning()) return std::nullopt;
  std::vector<json> pages;
  for (auto& target : link_.launcher.targets())
    if (base::textField(target, "type") == "page") pages.push_back(std::move(target));
  for (const auto& page : pages)
    if (base::textField(page, "url") == url) return base::textField(page, "id");
  std::string wanted = TabStore::origin(url);
  for (const auto& page : pages)
    if (TabStore::origin(base::textField(page, "url").value_or("")) == wanted) return base::textField(page, "id");
  return std::nullopt;
}

// The web rows scan, or do not, themselves: their navigation answers its keys alone.
json TabNavigation::navigate(const std::string& url, bool newTab) {
  std::lock_guard operation(link_.tabOperations);
  return answerNavigation(navigateLocked(url, newTab), NavigationAnswer::locationOnly);
}

json TabNavigation::navigateAndSummarize(const std::string& url, bool newTab) {
  std::lock_guard operation(link_.tabOperations);
  return answerNavigation(navigateLocked(url, newTab), NavigationAnswer::withSummary);
}

json TabNavigation::answerNavigation(json navigated, NavigationAnswer answer) {
  if (answer == NavigationAnswer::locationOnly || base::textField(navigated, "status") != "navigated")
    return navigated;
  json result = link_.scans.pageSummary();
  // The scan read the page afresh; its address and title stand.
  auto page = link_.recordPage(std::nullopt, std::nullopt);
  for (auto& [key, value] : navigated.items()) result[key] = value;
  result["url"] = page.url;
  result["title"] = page.title;
  return result;
}

void TabNavigation::clearNavigationEvidence() {
  link_.forgetNavigationEvidence();
  link_.input.forgetActivation();
}

json TabNavigation::navigateLocked(const std::string& url, bool newTab) {
  if (!link_.launcher.isRunning()) return error("CDP Chrome not running \u2014 call cdp_launch first");
  clearNavigationEvidence();
  if (newTab) return openInNewOwnedTab(url);

  auto current = link_.session.currentTab();
  auto owned = link_.ownedTabs();
  if (auto row = link_.store.findFree(tabStoreKey(), TabStore::origin(url));
      row && row->targetId != current.targetId && isOwnedTabAlive(row->targetId) && canConnectTo(row->targetId))
    return navigateInReusedTab(row->targetId, url);
  const auto& id = current.targetId;
  if (id && owned.contains(*id) && isOwnedTabAlive(*id) && current.client && current.client->isConnected())
    return navigateCurrentTab(current.client, url);
  return openInNewOwnedTab(url);
}

// The new connection stands before the old one is let go, so a connection
// that fails leaves the session working on the tab it had.
void TabNavigation::takeConnection(const std::shared_ptr<CDPClient>& client, const std::string& targetId,
                                   bool replacedAtOnce) {
  auto previous = link_.session.currentTab().client;
  if (previous) previous->disconnect();
  link_.prepare(client, targetId, replacedAtOnce);
  link_.takeTab(client, targetId);
}

// Creates a tab and waits until the target list shows it; one that never
// shows is closed again rather than left open with no owner.
Result<std::string> TabNavigation::openTab(CDPClient& creator, const std::string& url) {
  json reply = creator.send("Target.createTarget", json{{"url", url}});
  auto id = base::textField(reply, "targetId");
  if (!id) {
    if (auto message = base::textField(reply, "error")) return Error{"Target.createTarget failed: " + *message};
    return Error{"Target.createTarget returned no targetId"};
  }
  for (int lookup = 0; lookup < kNewTabLookups; ++lookup) {
    if (lookup > 0) std::this_thread::sleep_for(kNewTabLookupPause);
    if (isOwnedTabAlive(*id) && canConnectTo(*id)) return *id;
  }
  creator.send("Target.closeTarget", json{{"targetId", *id}});
  return Error{"Created target " + *id + " but could not resolve its WebSocket URL"};
}

// The tab opens blank and goes to the URL only once its connection is
// prepared: a page that loaded before the network handlers were in place
// would leave no trace of its main document, and a 404 or a refused
// connection would pass for a page.
json TabNavigation::openInNewOwnedTab(const std::string& url) {
  const std::string blank = "about:blank";
  auto current = link_.session.currentTab().client;
  Result<std::string> created = Error{""};
  if (current && current->isConnected()) {
    created = openTab(*current, blank);
  } else if (auto browser = link_.launcher.browser()) {
    created = openTab(*browser, blank);
  } else {
    uint16_t port = link_.launcher.port();
    auto browserURL = CDPClient::browserWebSocketURL(port);
    if (!browserURL) return error("Could not reach browser-level CDP session on port " + std::to_string(port));
    CDPClient browserLevel;
    if (!browserLevel.connect(*browserURL)) return error("Failed to connect to browser-level CDP session");
    created = openTab(browserLevel, blank);
  }
  if (!created) return error(created.error());
  const std::string& id = *created;

  auto connected = link_.launcher.connectToTarget(id);
  if (!connected) return error("Failed to connect CDP WebSocket to new owned tab");
  auto client = *connected;
  takeConnection(client, id, !isBlankLocation(url));
  link_.resetPage();
  auto [loadWait, shortWait] = loadWaits();
  std::string location = blank;
  if (!isBlankLocation(url)) {
    json reply = issueNavigation(*client, url);
    if (auto message = base::textField(reply, "error")) return error("Navigate failed: " + *message);
    waitForLoad(loadWait);
    location = readPage(*client).url.value_or("");
  }
  if (isBlankLocation(location) && !isBlankLocation(url)) {
    Log::info(kTag, "New tab " + id + " landed on about:blank \u2014 re-firing Page.navigate(" + url + ")");
    issueNavigation(*client, url);
    waitForLoad(shortWait);
  }
  Log::info(kTag, "Created new owned tab " + id + " for navigate(" + url + ")");
  return navigationResult(client, url);
}

json TabNavigation::navigateInReusedTab(const std::string& targetId, const std::string& url) {
  auto previous = link_.session.currentTab().targetId;
  auto connected = link_.launcher.connectToTarget(targetId);
  if (!connected) return error("Failed to connect CDP WebSocket to reused tab " + targetId);
  auto client = *connected;
  takeConnection(client, targetId);
  // A tab reopened in the background renders nothing until it is shown, and
  // input sent to it would wait for a frame that never comes.
  client->send("Target.activateTarget", json{{"targetId", targetId}});
  link_.store.reclaim(targetId);
  link_.resetPage();
  if (previous && *previous != targetId) link_.store.release(*previous);
  Log::info(kTag, "Switched to reused owned tab " + targetId + " for navigate(" + url + ")");

  json reply = issueNavigation(*client, url);
  if (auto message = base::textField(reply, "error")) return error("Navigate on reused tab failed: " + *message);
  waitForLoad(loadWaits().first);
  return navigationResult(client, url);
}

json TabNavigation::navigateCurrentTab(const std::shared_ptr<CDPClient>& client, const std::string& url) {
  link_.resetPage();
  json reply = issueNavigation(*client, url);
  if (auto message = base::textField(reply, "error")) return error("Navigate failed: " + *message);
  waitForLoad(loadWaits().first);
  return navigationResult(client, url);
}

// The reply names the loader of the navigation it started (none for a move
// within the document). A navigation re-fired over one not yet finished
// aborts that one's document request, which must not speak for the page.
json TabNavigation::issueNavigation(CDPClient& client, const std::string& url) {
  json reply = client.send("Page.navigate", json{{"url", url}});
  if (auto loader = base::textField(reply, "loaderId")) link_.followNavigation(*loader);
  return reply;
}

void TabNavigation::waitForLoad(double seconds) {
  if (!link_.session.currentTab().client) return;
  auto setOutcome = [this](const char* outcome) { link_.recordLoadOutcome(outcome); };
  auto start = Clock::now();
  auto budget = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto deadline = start + budget;
  while (Clock::now() < deadline) {
    auto events = link_.pageEvents();
    auto loadAt = events.loadAt;
    auto idleAt = events.networkIdleAt;
    // An event from before the wait, such as the previous page's, never counts.
    if (idleAt >= start) return setOutcome("networkIdle");
    // A busy page may never reach the browser's own idle: the load and a short
    // quiet do. A page still hydrating after it is waited for by the scan.
    if (loadAt >= start) {
      link_.waitForNetworkIdle(50, 300, 1500);
      return setOutcome("load");
    }
    std::this_thread::sleep_for(kLoadPoll);
  }
  link_.waitForNetworkIdle(100, 300, 1500);
  setOutcome("timeout");
}

// While a dialog is open the page runs no script, and every evaluation would
// wait out its whole time-out: the dialog's own url stands in for the location.
TabNavigation::PageReading TabNavigation::readPage(CDPClient& client) {
  if (auto dialog = link_.pendingDialog()) return {base::textField(*dialog, "url"), std::string()};
  // Both go out at once, in this order, one round trip for the two.
  auto location = client.sendLater("Runtime.evaluate", evaluation("window.location.href"));
  auto title = client.sendLater("Runtime.evaluate", evaluation("document.title"));
  PageReading reading;
  reading.url = evaluatedString(location.wait());
  reading.title = evaluatedString(title.wait());
  return reading;
}

// A load that ended before the connection was prepared sends no more
// events, so a wait for them would only run out: a page already complete is
// not waited for. Read in one evaluation, so a navigation that commits in
// between cannot pair a blank page's state with the new location.
TabNavigation::LoadState TabNavigation::loadState(CDPClient& client) {
  if (link_.pendingDialog()) return {};
  json reply = client.send("Runtime.evaluate", evaluation("({state: document.readyState, location: location.href})"));
  auto page = resultObject(reply).value_or(json::object());
  return {base::textField(page, "state") == "complete", base::textField(page, "location").value_or("")};
}

json TabNavigation::navigationResult(const std::shared_ptr<CDPClient>& client, const std::string& requestedURL) {
  auto reading = readPage(*client);
  std::string pageUrl = reading.url.value_or(requestedURL);
  std::string pageTitle = reading.title.value_or("");
  link_.recordPage(pageUrl, pageTitle);
  auto currentId = link_.session.currentTab().targetId;
  if (currentId) link_.store.claim(*currentId, tabStoreKey(), TabStore::origin(pageUrl), pageUrl, pageTitle);

  json result = json::object();
  result["status"] = "navigated";
  result["url"] = pageUrl;
  result["title"] = pageTitle;
  result["transport"] = "cdp";
  result["target_id"] = currentId.value_or("");
  if (auto report = link_.navigationGate(requestedURL, pageUrl, pageTitle)) {
    result["gate_detected"] = true;
    result["gate"] = *report;
  }
  return result;
}

std::optional<TabStore::Row> TabNavigation::reusableTabRow(const std::optional<std::string>& url, int key) {
  auto& store = link_.store;
  if (url && !url->empty()) return store.findFree(key, TabStore::origin(*url));
  return store.findBlank(key);
}

std::optional<std::string> TabNavigation::restoreOwnedTab(const std::optional<std::string>& url, int key) {
  auto row = reusableTabRow(url, key);
  if (!row) return std::nullopt;
  if (!isOwnedTabAlive(row->targetId)) {
    link_.store.remove(row->targetId);
    return std::nullopt;
  }
  if (!canConnectTo(row->targetId)) return std::nullopt;
  link_.store.reclaim(row->targetId);
  Log::info(kTag, "Reusing owned tab " + row->targetId + " (origin=" + row->origin + ")");
  return row->targetId;
}

Result<std::string> TabNavigation::createOwnedTab(int key, const std::optional<std::string>& url) {
  std::string opened = url && !url->empty() ? *url : "about:blank";
  if (auto browser = link_.launcher.browser()) return openTab(*browser, opened);
  auto port = static_cast<uint16_t>(key);
  auto browserURL = CDPClient::browserWebSocketURL(port);
  if (!browserURL) return Error{"Could not get browser WebSocket URL from /json/version on port " + std::to_string(key)};
  CDPClient browserLevel;
  if (!browserLevel.connect(*browserURL))
    return Error{"Failed to connect to browser-level CDP session on port " + std::to_string(key)};
  return openTab(browserLevel, opened);
}

}  // namespace vexa
