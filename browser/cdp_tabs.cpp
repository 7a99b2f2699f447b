#include <thread>

#include "base/error_result.h"
#include "base/log.h"
#include "base/text.h"
#include "browser/cdp_bridge.h"
#include "browser/chrome_identity_guard.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTag = "cdp-bridge";
// A tab the browser just created may reach its target list a moment later.
constexpr int kNewTabLookups = 6;
constexpr auto kNewTabLookupPause = 50ms;

using base::error;

std::string textOrEmpty(const json& object, std::string_view key) { return base::textField(object, key).value_or(""); }

}  // namespace

void CDPBridge::setAdoptionPorts(uint16_t base, int count) {
  std::lock_guard guard(settingsLock_);
  adoptionBasePort_ = base;
  adoptionPortCount_ = count;
}

std::vector<json> CDPBridge::pageTargets() {
  std::vector<json> pages;
  for (auto& target : launcher_.targets())
    if (base::textField(target, "type") == "page") pages.push_back(std::move(target));
  return pages;
}

// The first page whose address contains the pattern, both compared in lower case.
std::optional<std::string> CDPBridge::pageMatching(const std::string& urlPattern) {
  std::string wanted = base::unicodeLower(urlPattern);
  for (const auto& page : pageTargets()) {
    auto url = base::textField(page, "url");
    if (url && base::unicodeLower(*url).find(wanted) != std::string::npos) return base::textField(page, "id");
  }
  return std::nullopt;
}

json CDPBridge::listTargets() {
  if (!launcher_.isRunning()) return error("CDP Chrome not running");
  json targets = json::array();
  for (const auto& page : pageTargets())
    targets.push_back(
        json{{"id", textOrEmpty(page, "id")}, {"title", textOrEmpty(page, "title")}, {"url", textOrEmpty(page, "url")}});
  size_t count = targets.size();
  return json{{"targets", std::move(targets)}, {"count", count}};
}

json CDPBridge::switchTarget(const std::string& targetId) {
  std::lock_guard operation(tabOperationLock_);
  return switchTargetLocked(targetId);
}

json CDPBridge::switchTargetLocked(const std::string& targetId) {
  if (!launcher_.isRunning()) return error("CDP Chrome not running");
  std::optional<json> entry;
  for (auto& target : launcher_.targets())
    if (base::textField(target, "id") == targetId) {
      entry = std::move(target);
      break;
    }
  if (!entry || !canConnectTo(targetId)) return error("Target not found: " + targetId);

  auto connected = launcher_.connectToTarget(targetId);
  if (!connected) return error("Failed to connect to target");
  takeConnection(*connected, targetId);
  resetPageState();
  std::string url = textOrEmpty(*entry, "url");
  std::string title = textOrEmpty(*entry, "title");
  withState([&](State& s) {
    s.pageUrl = url;
    s.pageTitle = title;
  });
  input_.forgetActivation();
  return json{{"status", "switched"}, {"target", targetId}, {"url", url}, {"title", title}};
}

json CDPBridge::newTab(const std::optional<std::string>& url) {
  std::lock_guard operation(tabOperationLock_);
  auto client = withState([](State& s) { return s.client; });
  if (!client || !client->isConnected()) return error("CDP not connected");
  // While the session intercepts or emulates, the tab's first page waits
  // until the new connection carries the rules, so it too is intercepted.
  const std::string blank = "about:blank";
  bool controlled = emulation_.isOn();
  bool later = controlled && url && !url->empty() && !url->starts_with(blank);
  json reply = client->send("Target.createTarget", json{{"url", later ? blank : url.value_or(blank)}});
  auto id = base::textField(reply, "targetId");
  if (!id) return reply;
  for (int lookup = 1; lookup < kNewTabLookups && !isOwnedTabAlive(*id); ++lookup)
    std::this_thread::sleep_for(kNewTabLookupPause);
  json switched = switchTargetLocked(*id);
  if (!later || switched.contains("error")) return switched;
  auto tab = withState([](State& s) { return s.client; });
  json navigated = tab->send("Page.navigate", json{{"url", *url}});
  if (auto message = base::textField(navigated, "error")) return error("Navigate failed: " + *message);
  waitForLoad(loadWaits().first);
  auto page = readPage(*tab);
  switched["url"] = page.url.value_or(*url);
  switched["title"] = page.title.value_or("");
  withState([&](State& s) {
    s.pageUrl = switched["url"];
    s.pageTitle = switched["title"];
  });
  return switched;
}

json CDPBridge::closeTab(const std::optional<std::string>& targetId, const std::optional<std::string>& urlPattern) {
  std::lock_guard operation(tabOperationLock_);
  auto [client, currentId] = withState([](State& s) { return std::pair(s.client, s.currentTargetId); });
  if (!client || !client->isConnected()) return error("CDP not connected");

  std::string chosen;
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
  bool closed = success != reply.end() && success->is_boolean() ? success->get<bool>() : !reply.contains("error");
  if (!closed) return reply;
  withState([&](State& s) {
    s.ownedTargetIds.erase(chosen);
    if (s.currentTargetId == chosen) s.currentTargetId.reset();
  });
  return json{{"status", "closed"}, {"target_id", chosen}};
}

json CDPBridge::adoptTarget(const std::string& urlPattern) {
  std::lock_guard operation(tabOperationLock_);
  if (!launcher_.isRunning()) {
    auto [base, count] = [this] {
      std::lock_guard guard(settingsLock_);
      return std::pair(adoptionBasePort_, adoptionPortCount_);
    }();
    auto found = launcher_.findReattachablePort(base, count);
    if (!found) return error("No CDP Chrome running. Launch one with --remote-debugging-port=9222 first.");
    launcher_.adoptReattached(found->first, found->second);
    if (auto guard = identityGuard()) guard->start();
  }

  if (auto id = pageMatching(urlPattern)) {
    json result = switchTargetLocked(*id);
    if (!result.contains("error")) {
      result["status"] = "adopted";
      result["port"] = launcher_.port();
    }
    return result;
  }
  json targets = json::array();
  for (const auto& page : pageTargets())
    targets.push_back(json{{"id", textOrEmpty(page, "id")}, {"url", textOrEmpty(page, "url")}});
  return json{{"error", "No page target matching '" + urlPattern + "' on port " + std::to_string(launcher_.port())},
              {"targets", std::move(targets)}};
}

json CDPBridge::attachToTarget(const std::string& targetId) {
  std::lock_guard operation(tabOperationLock_);
  if (!launcher_.isRunning()) {
    json launched = launchLocked(std::nullopt, false);
    if (auto message = base::textField(launched, "error"))
      return error("CDP Chrome not running and failed to launch: " + *message);
  }
  if (!isOwnedTabAlive(targetId) || !canConnectTo(targetId))
    return error("target_id " + targetId + " not found among live Chrome targets");

  auto [current, currentId] = withState([](State& s) { return std::pair(s.client, s.currentTargetId); });
  if (currentId == targetId && current && current->isConnected()) {
    TabStore::shared().reclaim(targetId);
    return json{{"status", "already_attached"}, {"target_id", targetId}};
  }

  auto connected = launcher_.connectToTarget(targetId);
  if (!connected) return error("failed to connect CDP WebSocket to target " + targetId);
  if (currentId && *currentId != targetId) TabStore::shared().release(*currentId);
  auto client = *connected;
  takeConnection(client, targetId);
  TabStore::shared().reclaim(targetId);
  resetPageState();

  auto [url, title] = claimPage(targetId, *client);
  Log::info(kTag, "Pinned to existing target " + targetId + " via attachToExistingTarget");
  return json{{"status", "attached"}, {"target_id", targetId}, {"url", url}, {"title", title}, {"transport", "cdp"}};
}

}  // namespace vexa
