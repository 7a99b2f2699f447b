// A tab a trusted click opened while the pinned tab stayed: the session
// follows it, so the agent's next step acts where the click led.
#include "base/json_fields.h"
#include "base/log.h"
#include "browser/tab_navigation.h"
#include "browser/trusted_input.h"

namespace vexa {
namespace {

constexpr const char* kTag = "cdp-bridge";
constexpr const char* kAdoptionReason =
    "click spawned a tab while pinned stayed put; pinned pointer now follows the spawned tab";
constexpr double kAdoptedTabLoadWait = 10;

std::optional<std::string> locationOf(CDPClient& client) {
  json reply = client.send("Runtime.evaluate", json{{"expression", "location.href"}, {"returnByValue", true}});
  const json* result = base::objectField(reply, "result");
  if (!result) return std::nullopt;
  auto value = result->find("value");
  if (value == result->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool isNewPageTarget(const json& entry, const std::set<std::string>& newIds) {
  auto id = base::textField(entry, "id");
  return id && newIds.contains(*id) && base::textField(entry, "type") == "page";
}

}  // namespace

json TabNavigation::adoptSpawnedTab(CDPClient& client, const std::string& priorUrl,
                                    const std::set<std::string>& idsBefore) {
  std::vector<json> targets = link_.launcher.targets();
  std::set<std::string> newIds;
  for (const auto& target : targets)
    if (auto id = base::textField(target, "id"); id && !idsBefore.contains(*id)) newIds.insert(*id);
  std::vector<json> spawned;
  for (auto& target : targets)
    if (isNewPageTarget(target, newIds)) spawned.push_back(std::move(target));
  if (spawned.empty()) return json::object();
  // Only a new tab makes the pinned tab's location matter: a click that
  // opened none costs no reading of the page.
  bool stayed = locationOf(client).value_or(priorUrl) == priorUrl;
  json report = {{"spawned_extra_tabs", spawned.size()}};

  // The browser's own pipe reaches every tab; an endpoint reached by port
  // only those it lists with a loopback address.
  const json& first = spawned.front();
  bool reachable = link_.launcher.port() == 0 || base::textField(first, "webSocketDebuggerUrl");
  if (!stayed || !reachable) return report;

  std::string id = *base::textField(first, "id");
  std::lock_guard operation(link_.tabOperations);
  // Another tab move that came first decides where the session is.
  if (link_.session.currentTab().client.get() != &client) return report;
  auto connected = link_.launcher.connectToTarget(id);
  if (!connected) {
    // The pinned tab is still connected: the session goes on where it was.
    Log::error(kTag, "Could not connect to the tab a click opened (" + id + "): " + connected.error());
    return json::object();
  }
  auto tab = *connected;
  link_.prepare(tab, id, false);
  auto previous = link_.takeTab(tab, id);
  if (previous) previous->disconnect();
  // A dialog of its opener holds a popup that shares the opener's event loop:
  // nothing the popup would answer is waited for then.
  CDPClient::GiveUpScope held(*tab, [this] { return link_.pendingDialog().has_value(); });
  link_.resetPage();
  auto load = loadState(*tab);
  if (!load.complete || load.location == "about:blank") waitForLoad(kAdoptedTabLoadWait);
  std::string location = locationOf(*tab).value_or("");
  link_.recordPage(location, std::nullopt);
  link_.input.forgetActivation();
  Log::info(kTag, "Adopted the tab " + id + " that a click opened");

  report = {{"new_tab_adopted", {{"target_id", id}, {"url", location}, {"reason", kAdoptionReason}}}};
  if (spawned.size() > 1) report["spawned_extra_tabs"] = spawned.size() - 1;
  return report;
}

}  // namespace vexa
