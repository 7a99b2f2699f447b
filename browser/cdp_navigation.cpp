#include <thread>

#include "base/error_result.h"
#include "base/log.h"
#include "browser/cdp_bridge.h"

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

void CDPBridge::setLoadWaits(double navigation, double shorter) {
  std::lock_guard guard(settingsLock_);
  navigationLoadWait_ = navigation;
  shortLoadWait_ = shorter;
}

std::pair<double, double> CDPBridge::loadWaits() {
  std::lock_guard guard(settingsLock_);
  return {navigationLoadWait_, shortLoadWait_};
}

bool CDPBridge::isOwnedTabAlive(const std::string& targetId) { return listsTarget(launcher_.targets(), targetId); }

std::set<std::string> CDPBridge::liveTargetIds() {
  std::set<std::string> ids;
  if (!launcher_.isRunning()) return ids;
  for (const auto& target : launcher_.targets())
    if (auto id = base::textField(target, "id")) ids.insert(*id);
  return ids;
}

std::optional<std::string> CDPBridge::webSocketURLForTarget(const std::string& targetId, uint16_t port) {
  // fetchTargets keeps only URLs that pass the peer check.
  for (const auto& target : CDPClient::fetchTargets(port))
    if (base::textField(target, "id") == targetId) return base::textField(target, "webSocketDebuggerUrl");
  return std::nullopt;
}

// The pipe reaches every target the browser lists; an endpoint reached by
// port needs the target's own WebSocket.
bool CDPBridge::canConnectTo(const std::string& targetId) {
  uint16_t port = launcher_.port();
  return port == 0 || webSocketURLForTarget(targetId, port).has_value();
}

std::optional<std::string> CDPBridge::findTarget(const std::string& url) {
  if (!launcher_.isRunning()) return std::nullopt;
  std::vector<json> pages;
  for (auto& target : launcher_.targets())
    if (base::textField(target, "type") == "page") pages.push_back(std::move(target));
  for (const auto& page : pages)
    if (base::textField(page, "url") == url) return base::textField(page, "id");
  std::string wanted = TabStore::origin(url);
  for (const auto& page : pages)
    if (TabStore::origin(base::textField(page, "url").value_or("")) == wanted) return base::textField(page, "id");
  return std::nullopt;
}

json CDPBridge::navigate(const std::string& url, bool newTab, NavigationAnswer answer) {
  std::lock_guard operation(tabOperationLock_);
  return answerNavigation(navigateLocked(url, newTab), answer);
}

json CDPBridge::answerNavigation(json navigated, NavigationAnswer answer) {
  if (answer == NavigationAnswer::locationOnly || base::textField(navigated, "status") != "navigated")
    return navigated;
  json result = pageScans_.pageSummary();
  // The scan read the page afresh; its address and title stand.
  auto [pageUrl, pageTitle] = withState([](State& s) { return std::pair(s.pageUrl, s.pageTitle); });
  for (auto& [key, value] : navigated.items()) result[key] = value;
  result["url"] = pageUrl;
  result["title"] = pageTitle;
  return result;
}

void CDPBridge::clearNavigationEvidence() {
  networkActivity_.forgetMainDocument();
  withState([](State& s) { s.lastLoadOutcome.clear(); });
  input_.forgetActivation();
}

json CDPBridge::navigateLocked(const std::string& url, bool newTab) {
  if (!launcher_.isRunning()) return error("CDP Chrome not running \u2014 call cdp_launch first");
  clearNavigationEvidence();
  if (newTab) return openInNewOwnedTab(url);

  auto [client, currentId, owned] =
      withState([](State& s) { return std::tuple(s.client, s.currentTargetId, s.ownedTargetIds); });
  if (auto row = TabStore::shared().findFree(tabStoreKey(), TabStore::origin(url));
      row && row->targetId != currentId && isOwnedTabAlive(row->targetId) && canConnectTo(row->targetId))
    return navigateInReusedTab(row->targetId, url);
  if (currentId && owned.contains(*currentId) && isOwnedTabAlive(*currentId) && client && client->isConnected())
    return navigateCurrentTab(client, url);
  return openInNewOwnedTab(url);
}

// The new connection stands before the old one is let go, so a connection
// that fails leaves the session working on the tab it had.
void CDPBridge::takeConnection(const std::shared_ptr<CDPClient>& client, const std::string& targetId,
                               LoadedDocument loaded) {
  auto previous = withState([](State& s) { return s.client; });
  if (previous) previous->disconnect();
  agentWorld_.prepareConnection(client, loaded);
  withState([&](State& s) {
    s.client = client;
    s.ownedTargetIds.insert(targetId);
    s.currentTargetId = targetId;
  });
}

// Creates a tab and waits until the target list shows it; one that never
// shows is closed again rather than left open with no owner.
Result<std::string> CDPBridge::openTab(CDPClient& creator, const std::string& url) {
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
json CDPBridge::openInNewOwnedTab(const std::string& url) {
  const std::string blank = "about:blank";
  auto current = withState([](State& s) { return s.client; });
  Result<std::string> created = Error{""};
  if (current && current->isConnected()) {
    created = openTab(*current, blank);
  } else if (auto browser = launcher_.browser()) {
    created = openTab(*browser, blank);
  } else {
    uint16_t port = launcher_.port();
    auto browserURL = CDPClient::browserWebSocketURL(port);
    if (!browserURL) return error("Could not reach browser-level CDP session on port " + std::to_string(port));
    CDPClient browserLevel;
    if (!browserLevel.connect(*browserURL)) return error("Failed to connect to browser-level CDP session");
    created = openTab(browserLevel, blank);
  }
  if (!created) return error(created.error());
  const std::string& id = *created;

  auto connected = launcher_.connectToTarget(id);
  if (!connected) return error("Failed to connect CDP WebSocket to new owned tab");
  auto client = *connected;
  takeConnection(client, id, isBlankLocation(url) ? LoadedDocument::kept : LoadedDocument::replacedAtOnce);
  resetPageState();
  auto [loadWait, shortWait] = loadWaits();
  std::string location = blank;
  if (!isBlankLocation(url)) {
    json reply = client->send("Page.navigate", json{{"url", url}});
    if (auto message = base::textField(reply, "error")) return error("Navigate failed: " + *message);
    waitForLoad(loadWait);
    location = readPage(*client).url.value_or("");
  }
  if (isBlankLocation(location) && !isBlankLocation(url)) {
    Log::info(kTag, "New tab " + id + " landed on about:blank \u2014 re-firing Page.navigate(" + url + ")");
    client->send("Page.navigate", json{{"url", url}});
    waitForLoad(shortWait);
  }
  Log::info(kTag, "Created new owned tab " + id + " for navigate(" + url + ")");
  return navigationResult(client, url);
}

json CDPBridge::navigateInReusedTab(const std::string& targetId, const std::string& url) {
  auto previous = withState([](State& s) { return s.currentTargetId; });
  auto connected = launcher_.connectToTarget(targetId);
  if (!connected) return error("Failed to connect CDP WebSocket to reused tab " + targetId);
  auto client = *connected;
  takeConnection(client, targetId);
  // A tab reopened in the background renders nothing until it is shown, and
  // input sent to it would wait for a frame that never comes.
  client->send("Target.activateTarget", json{{"targetId", targetId}});
  TabStore::shared().reclaim(targetId);
  resetPageState();
  if (previous && *previous != targetId) TabStore::shared().release(*previous);
  Log::info(kTag, "Switched to reused owned tab " + targetId + " for navigate(" + url + ")");

  json reply = client->send("Page.navigate", json{{"url", url}});
  if (auto message = base::textField(reply, "error")) return error("Navigate on reused tab failed: " + *message);
  waitForLoad(loadWaits().first);
  return navigationResult(client, url);
}

json CDPBridge::navigateCurrentTab(const std::shared_ptr<CDPClient>& client, const std::string& url) {
  resetPageState();
  json reply = client->send("Page.navigate", json{{"url", url}});
  if (auto message = base::textField(reply, "error")) return error("Navigate failed: " + *message);
  waitForLoad(loadWaits().first);
  return navigationResult(client, url);
}

void CDPBridge::waitForLoad(double seconds) {
  if (!withState([](State& s) { return s.client != nullptr; })) return;
  auto setOutcome = [this](const char* outcome) { withState([outcome](State& s) { s.lastLoadOutcome = outcome; }); };
  auto start = Clock::now();
  auto budget = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto deadline = start + budget;
  while (Clock::now() < deadline) {
    auto frame = agentWorld_.mainFrameEvents();
    auto [loadAt, idleAt] = std::pair(frame.loadAt, frame.networkIdleAt);
    // An event from before the wait, such as the previous page's, never counts.
    if (idleAt >= start) return setOutcome("networkIdle");
    // A busy page may never reach the browser's own idle: the load and a short
    // quiet do. A page still hydrating after it is waited for by the scan.
    if (loadAt >= start) {
      networkActivity_.waitForIdle(50, 300, 1500);
      return setOutcome("load");
    }
    std::this_thread::sleep_for(kLoadPoll);
  }
  networkActivity_.waitForIdle(100, 300, 1500);
  setOutcome("timeout");
}

// While a dialog is open the page runs no script, and every evaluation would
// wait out its whole time-out: the dialog's own url stands in for the location.
CDPBridge::PageReading CDPBridge::readPage(CDPClient& client) {
  if (auto dialog = dialogs_.pending()) return {base::textField(*dialog, "url"), std::string()};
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
CDPBridge::LoadState CDPBridge::loadState(CDPClient& client) {
  if (dialogs_.pending()) return {};
  json reply = client.send("Runtime.evaluate", evaluation("({state: document.readyState, location: location.href})"));
  auto page = resultObject(reply).value_or(json::object());
  return {base::textField(page, "state") == "complete", base::textField(page, "location").value_or("")};
}

json CDPBridge::navigationResult(const std::shared_ptr<CDPClient>& client, const std::string& requestedURL) {
  auto reading = readPage(*client);
  std::string pageUrl = reading.url.value_or(requestedURL);
  std::string pageTitle = reading.title.value_or("");
  auto currentId = withState([&](State& s) {
    s.pageUrl = pageUrl;
    s.pageTitle = pageTitle;
    return s.currentTargetId;
  });
  if (currentId) TabStore::shared().claim(*currentId, tabStoreKey(), TabStore::origin(pageUrl), pageUrl, pageTitle);

  json result = json::object();
  result["status"] = "navigated";
  result["url"] = pageUrl;
  result["title"] = pageTitle;
  result["transport"] = "cdp";
  result["target_id"] = currentId.value_or("");
  auto report = classifyNavigationError(requestedURL, pageUrl);
  if (!report) report = detectGate(requestedURL, pageUrl, pageTitle);
  if (report) {
    result["gate_detected"] = true;
    result["gate"] = *report;
  }
  return result;
}

std::optional<TabStore::Row> CDPBridge::reusableTabRow(const std::optional<std::string>& url, int key) {
  auto& store = TabStore::shared();
  if (url && !url->empty()) return store.findFree(key, TabStore::origin(*url));
  return store.findBlank(key);
}

std::optional<std::string> CDPBridge::restoreOwnedTab(const std::optional<std::string>& url, int key) {
  auto row = reusableTabRow(url, key);
  if (!row) return std::nullopt;
  if (!isOwnedTabAlive(row->targetId)) {
    TabStore::shared().remove(row->targetId);
    return std::nullopt;
  }
  if (!canConnectTo(row->targetId)) return std::nullopt;
  TabStore::shared().reclaim(row->targetId);
  Log::info(kTag, "Reusing owned tab " + row->targetId + " (origin=" + row->origin + ")");
  return row->targetId;
}

Result<std::string> CDPBridge::createOwnedTab(int key, const std::optional<std::string>& url) {
  std::string opened = url && !url->empty() ? *url : "about:blank";
  if (auto browser = launcher_.browser()) return openTab(*browser, opened);
  auto port = static_cast<uint16_t>(key);
  auto browserURL = CDPClient::browserWebSocketURL(port);
  if (!browserURL) return Error{"Could not get browser WebSocket URL from /json/version on port " + std::to_string(key)};
  CDPClient browserLevel;
  if (!browserLevel.connect(*browserURL))
    return Error{"Failed to connect to browser-level CDP session on port " + std::to_string(key)};
  return openTab(browserLevel, opened);
}

}  // namespace vexa
