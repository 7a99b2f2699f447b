/*
 * Moves the session between the browser's tabs: it lists, opens, switches, closes, adopts and pins
 * them. An operation that can move the session or close a tab holds link_.tabOperations from start
 * to end, and the shared switching step expects that lock to be held already. A new connection is
 * made before the old one is given up, so a failed connection leaves the session on its tab. After
 * a move the old page's state is reset before the new address is recorded. Pinning also moves the
 * claim in the tab store from the old tab to the new one.
 */
#include <thread>

#include "base/error_result.h"
#include "base/log.h"
#include "base/text.h"
#include "browser/chrome_identity_guard.h"
#include "browser/emulation_controls.h"
#include "browser/tab_navigation.h"
#include "browser/trusted_input.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTag = "cdp-bridge";
// A tab the browser just created may reach its target list a moment later.
constexpr int kNewTabLookups = 6;
// With six lookups the wait is at most five pauses, 250 ms in all.
constexpr auto kNewTabLookupPause = 50ms;

using base::error;

std::string textOrEmpty(const json& object, std::string_view key) { return base::textField(object, key).value_or(""); }

// Both values come from one snapshot, so the connection belongs to the tab returned with it.
std::pair<std::shared_ptr<CDPClient>, std::optional<std::string>> connectionAndTab(const SessionLink& session) {
  auto tab = session.currentTab();
  return {std::move(tab.client), std::move(tab.targetId)};
}

}  // namespace

void TabNavigation::setAdoptionPorts(uint16_t base, int count) {
  // The ports have a lock of their own, so setting them does not wait for a tab operation in
  // progress. The pair is written together and adoptTarget reads it together.
  std::lock_guard guard(settingsLock_);
  adoptionBasePort_ = base;
  adoptionPortCount_ = count;
}

std::vector<json> TabNavigation::pageTargets() {
  std::vector<json> pages;
  for (auto& target : link_.launcher.targets())
    if (base::textField(target, "type") == "page") pages.push_back(std::move(target));
  return pages;
}

// The first page whose address contains the pattern, both compared in lower case.
std::optional<std::string> TabNavigation::pageMatching(const std::string& urlPattern) {
  // "/TWO" finds a page at ".../two". An empty pattern matches the first page that has an address.
  std::string wanted = base::unicodeLower(urlPattern);
  for (const auto& page : pageTargets()) {
    auto url = base::textField(page, "url");
    if (url && base::unicodeLower(*url).find(wanted) != std::string::npos) return base::textField(page, "id");
  }
  return std::nullopt;
}

// The teardown and the dialogs are the session's; the web rows reach them here with the tabs.
json TabNavigation::disconnect() { return link_.disconnect(); }

json TabNavigation::handleDialog(bool accept, const Text& promptText) { return link_.answerDialog(accept, promptText); }

json TabNavigation::listTargets() {
  if (!link_.launcher.isRunning()) return error("CDP Chrome not running");
  json targets = json::array();
  for (const auto& page : pageTargets())
    targets.push_back(
        json{{"id", textOrEmpty(page, "id")}, {"title", textOrEmpty(page, "title")}, {"url", textOrEmpty(page, "url")}});
  // Read before the list is moved into the reply, since the braces below are evaluated from left
  // to right.
  size_t count = targets.size();
  return json{{"targets", std::move(targets)}, {"count", count}};
}

json TabNavigation::switchTarget(const std::string& targetId) {
  std::lock_guard operation(link_.tabOperations);
  return switchTargetLocked(targetId);
}

// The caller holds link_.tabOperations. newTab and adoptTarget come here directly because they
// have taken it for their own longer work.
json TabNavigation::switchTargetLocked(const std::string& targetId) {
  if (!link_.launcher.isRunning()) return error("CDP Chrome not running");
  std::optional<json> entry;
  for (auto& target : link_.launcher.targets())
    if (base::textField(target, "id") == targetId) {
      entry = std::move(target);
      break;
    }
  // A target may be listed and still not be open to a connection; both cases get the same answer.
  if (!entry || !canConnectTo(targetId)) return error("Target not found: " + targetId);

  auto connected = link_.launcher.connectToTarget(targetId);
  // Up to here nothing of the session has changed, so it goes on with its old connection and tab.
  if (!connected) return error("Failed to connect to target");
  takeConnection(*connected, targetId);
  // The reset comes first, because it would otherwise wipe the address recorded next.
  link_.resetPage();
  std::string url = textOrEmpty(*entry, "url");
  std::string title = textOrEmpty(*entry, "title");
  link_.recordPage(url, title);
  link_.input.forgetActivation();
  return json{{"status", "switched"}, {"target", targetId}, {"url", url}, {"title", title}};
}

json TabNavigation::newTab(const std::optional<std::string>& url) {
  std::lock_guard operation(link_.tabOperations);
  auto client = link_.session.connectedClient();
  if (!client) return error("CDP not connected");
  // While the session intercepts or emulates, the tab's first page waits
  // until the new connection carries the rules, so it too is intercepted.
  const std::string blank = "about:blank";
  bool controlled = link_.emulation.isOn();
  bool later = controlled && url && !url->empty() && !url->starts_with(blank);
  json reply = client->send("Target.createTarget", json{{"url", later ? blank : url.value_or(blank)}});
  auto id = base::textField(reply, "targetId");
  // The reply goes back unchanged, with whatever error the browser put in it.
  if (!id) return reply;
  // This loop looks five times at most and pauses after each miss; the sixth look is the switch's
  // own search, which also reports a tab that never appeared.
  for (int lookup = 1; lookup < kNewTabLookups && !isOwnedTabAlive(*id); ++lookup)
    std::this_thread::sleep_for(kNewTabLookupPause);
  json switched = switchTargetLocked(*id);
  if (!later || switched.contains("error")) return switched;
  auto tab = link_.session.currentTab().client;
  json navigated = tab->send("Page.navigate", json{{"url", *url}});
  if (auto message = base::textField(navigated, "error")) return error("Navigate failed: " + *message);
  waitForLoad(loadWaits().first);
  auto page = readPage(*tab);
  // The page's own address comes first, since a redirect may have led away from the one asked for.
  switched["url"] = page.url.value_or(*url);
  switched["title"] = page.title.value_or("");
  link_.recordPage(switched["url"].get<std::string>(), switched["title"].get<std::string>());
  return switched;
}

json TabNavigation::closeTab(const std::optional<std::string>& targetId, const std::optional<std::string>& urlPattern) {
  std::lock_guard operation(link_.tabOperations);
  auto [client, currentId] = connectionAndTab(link_.session);
  if (!client || !client->isConnected()) return error("CDP not connected");

  std::string chosen;
  // The ID goes before the pattern, and the pattern before the current tab. Empty strings count as
  // not given, so closeTab("", nullopt) closes the current tab.
  if (targetId && !targetId->empty()) {
    chosen = *targetId;
  } else if (urlPattern && !urlPattern->empty()) {
    auto matched = pageMatching(*urlPattern);
    if (!matched) return error("no tab matched url_pattern '" + *urlPattern + "'");
    chosen = *matched;
  } else if (currentId) {
    chosen = *currentId;
  } else {
    return error("closeTab requires 'target_id' or 'url_pattern' (no current tab)");
  }

  json reply = client->send("Target.closeTarget", json{{"targetId", chosen}});
  auto success = reply.find("success");
  // A boolean "success" decides. Without one the tab counts as closed unless there is an error: {}
  // means closed, {"success": false} does not.
  bool closed = success != reply.end() && success->is_boolean() ? success->get<bool>() : !reply.contains("error");
  if (!closed) return reply;
  // Only after the browser has agreed does the session let go of the tab; a refused close leaves
  // its state untouched.
  link_.dropTab(chosen);
  return json{{"status", "closed"}, {"target_id", chosen}};
}

json TabNavigation::adoptTarget(const std::string& urlPattern) {
  std::lock_guard operation(link_.tabOperations);
  if (!link_.launcher.isRunning()) {
    auto [base, count] = [this] {
      // The settings are copied out so that their lock is not held during the search of the ports.
      std::lock_guard guard(settingsLock_);
      return std::pair(adoptionBasePort_, adoptionPortCount_);
    }();
    auto found = link_.launcher.findReattachablePort(base, count);
    if (!found) return error("No CDP Chrome running. Start one with `web { action: \"start\", url }` first.");
    link_.launcher.adoptReattached(found->first, found->second);
    if (auto guard = link_.identityGuard()) guard->start();
  }

  if (auto id = pageMatching(urlPattern)) {
    // The switch's reply is kept with its target, address and title; only the status is replaced
    // and the port added.
    json result = switchTargetLocked(*id);
    if (!result.contains("error")) {
      result["status"] = "adopted";
      result["port"] = link_.launcher.port();
    }
    return result;
  }
  // The open pages are listed so that the caller can choose a better pattern. A browser adopted
  // above stays adopted, and the next call goes straight to its tabs.
  json targets = json::array();
  for (const auto& page : pageTargets())
    targets.push_back(json{{"id", textOrEmpty(page, "id")}, {"url", textOrEmpty(page, "url")}});
  return json{
      {"error", "No page target matching '" + urlPattern + "' on port " + std::to_string(link_.launcher.port())},
      {"targets", std::move(targets)}};
}

json TabNavigation::attachToTarget(const std::string& targetId) {
  std::lock_guard operation(link_.tabOperations);
  if (!link_.launcher.isRunning()) {
    // The launch runs under the tab lock taken above. The tab is looked for only afterwards, so an
    // unknown ID still leaves a running browser behind.
    json launched = launchLocked(std::nullopt, false);
    if (auto message = base::textField(launched, "error"))
      return error("CDP Chrome not running and failed to launch: " + *message);
  }
  if (!isOwnedTabAlive(targetId) || !canConnectTo(targetId))
    return error("target_id " + targetId + " not found among live Chrome targets");

  auto [current, currentId] = connectionAndTab(link_.session);
  // A live connection to the same tab needs only its claim renewed. If the connection is dead, the
  // code goes on and connects to the tab again.
  if (currentId == targetId && current && current->isConnected()) {
    link_.store.reclaim(targetId);
    return json{{"status", "already_attached"}, {"target_id", targetId}};
  }

  auto connected = link_.launcher.connectToTarget(targetId);
  if (!connected) return error("failed to connect CDP WebSocket to target " + targetId);
  // The old claim is released only now that the new connection stands; a failed pin leaves it in
  // place. Reconnecting to the same tab releases nothing.
  if (currentId && *currentId != targetId) link_.store.release(*currentId);
  auto client = *connected;
  takeConnection(client, targetId);
  link_.store.reclaim(targetId);
  link_.resetPage();

  auto [url, title] = claimPage(targetId, *client);
  Log::info(kTag, "Pinned to existing target " + targetId + " via attachToExistingTarget");
  return json{{"status", "attached"}, {"target_id", targetId}, {"url", url}, {"title", title}, {"transport", "cdp"}};
}

}  // namespace vexa
