/*
 * Sends viewport, user agent and request interception commands to the browser and remembers what
 * is on, so that applyTo can repeat it on another connection. With interception on, a paused
 * request travels from the client's handler to a pool thread, which takes one copy of the rules
 * and answers with fail or continue. The state is reached only through withState, and commands are
 * sent outside it, so a slow reply does not hold the state queue.
 */
#include "browser/emulation_controls.h"

#include <algorithm>

#include "base/concurrent_pool.h"
#include "base/error_result.h"
#include "base/json_fields.h"

namespace vexa {
namespace {

using base::error;

// An empty list matches nothing, while an empty pattern is found in every URL.
bool matchesAny(const std::string& url, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&url](const std::string& pattern) { return url.find(pattern) != std::string::npos; });
}

// Shared by setEmulation and applyTo, so a later connection gets the same numbers; an unset scale
// goes out as 0 and an unset mobile as false.
json viewportParams(const EmulationControls::Viewport& viewport) {
  return json{{"width", viewport.width},
              {"height", viewport.height},
              {"deviceScaleFactor", viewport.deviceScaleFactor.value_or(0.0)},
              {"mobile", viewport.mobile.value_or(false)}};
}

}  // namespace

EmulationControls::EmulationControls(SessionLink link) : link_(std::move(link)) {}

json EmulationControls::setEmulation(std::optional<int64_t> width, std::optional<int64_t> height,
                             std::optional<double> deviceScaleFactor, const std::optional<std::string>& userAgent,
                             std::optional<bool> mobile) {
  auto client = link_.connectedClient();
  if (!client) return error("CDP not connected");
  json applied = json::object();
  // Both sizes must be present and above 0; 0 by 844 counts as no viewport at all and is not an
  // error by itself.
  if (width && height && *width > 0 && *height > 0) {
    Viewport viewport{*width, *height, deviceScaleFactor, mobile};
    json reply = client->send("Emulation.setDeviceMetricsOverride", viewportParams(viewport));
    if (auto message = base::textField(reply, "error")) return error("setDeviceMetricsOverride: " + *message);
    // Stored only after the browser accepted it, so applyTo does not repeat a refused viewport.
    withState([&](State& s) { s.viewport = viewport; });
    applied["viewport"] = json{{"width", *width},
                               {"height", *height},
                               {"dpr", deviceScaleFactor ? json(*deviceScaleFactor) : json(0)},
                               {"mobile", mobile.value_or(false)}};
  }
  if (userAgent && !userAgent->empty()) {
    json reply = client->send("Emulation.setUserAgentOverride", json{{"userAgent", *userAgent}});
    if (auto message = base::textField(reply, "error")) return error("setUserAgentOverride: " + *message);
    withState([&](State& s) { s.userAgent = *userAgent; });
    applied["user_agent"] = *userAgent;
  }
  if (applied.empty()) return error("setEmulation requires width+height, user_agent, or both");
  withState([](State& s) { s.emulationActive = true; });
  return json{{"ok", true}, {"applied", std::move(applied)}};
}

json EmulationControls::clearEmulation() {
  auto client = link_.connectedClient();
  if (!client) return error("CDP not connected");
  client->send("Emulation.clearDeviceMetricsOverride");
  client->send("Emulation.setUserAgentOverride", json{{"userAgent", ""}});
  withState([](State& s) {
    s.emulationActive = false;
    s.viewport.reset();
    s.userAgent.reset();
  });
  return json{{"ok", true}, {"cleared", true}};
}

json EmulationControls::setInterception(const std::vector<std::string>& block, const std::vector<std::string>& allow,
                                const std::map<std::string, std::string>& headers) {
  auto client = link_.connectedClient();
  if (!client) return error("CDP not connected");
  json result = {{"ok", true}, {"block", block}, {"allow", allow}, {"headers", headers}};
  // The rules and the flag go in together before Fetch.enable, because a request can pause as soon
  // as the browser enables it and must find them. The exchange also tells whether interception was
  // already on.
  bool wasOn = withState([&](State& s) {
    s.blockPatterns = block;
    s.allowPatterns = allow;
    s.headers = headers;
    return std::exchange(s.interceptEnabled, true);
  });
  // The browser already pauses everything, so new rules need no command and apply from the next
  // request judged.
  if (wasOn) return result;
  if (auto message = enableInterception(client)) {
    // Without this a later call would take interception for on and not send Fetch.enable.
    withState([](State& s) { s.interceptEnabled = false; });
    return error("Fetch.enable: " + *message);
  }
  return result;
}

json EmulationControls::clearInterception() {
  auto client = link_.connectedClient();
  if (!client) return error("CDP not connected");
  // Switched off before Fetch.disable is sent: a request still paused in between finds the flag
  // off and is continued.
  withState([](State& s) {
    s.blockPatterns.clear();
    s.allowPatterns.clear();
    s.headers.clear();
    s.interceptEnabled = false;
  });
  client->send("Fetch.disable");
  return json{{"ok", true}, {"cleared", true}};
}

std::optional<std::string> EmulationControls::enableInterception(const std::shared_ptr<CDPClient>& client) {
  // CDPClient keeps every handler for its life: one per connection, or each
  // paused request would be answered once per time interception went on.
  bool registered = withState([&](State& s) {
    // Looking and marking happen in one run on the state queue, so two callers cannot both find
    // the connection unmarked. Expired entries are dropped on the way, which keeps the list from
    // growing with dead connections.
    auto& marked = s.interceptedClients;
    std::erase_if(marked, [](const std::weak_ptr<CDPClient>& c) { return c.expired(); });
    for (const auto& c : marked)
      if (c.lock() == client) return true;
    marked.push_back(client);
    return false;
  });
  // The handler holds the client weakly, since the client keeps the handler and a strong pointer
  // would keep the client alive for good. It touches this only while the lifetime can be locked.
  if (!registered)
    client->on("Fetch.requestPaused",
               [this, alive = link_.lifetime(), connection = std::weak_ptr<CDPClient>(client)](const json& params) {
                 if (auto held = alive.lock()) onRequestPaused(connection, params);
               });
  // Sent even when the handler is there already, as after off and on again. The pattern * pauses
  // every request, and the rules are applied here.
  json reply = client->send("Fetch.enable", json{{"patterns", json::array({json{{"urlPattern", "*"}}})}});
  return base::textField(reply, "error");
}

void EmulationControls::onRequestPaused(const std::weak_ptr<CDPClient>& connection, const json& params) {
  // The answer waits for its reply, which this connection's delivery thread would carry.
  base::postConcurrent(base::Priority::userInitiated, [this, alive = link_.lifetime(), connection, params] {
    if (auto held = alive.lock()) answerPausedRequest(connection, params);
  });
}

void EmulationControls::answerPausedRequest(const std::weak_ptr<CDPClient>& connection, const json& params) {
  auto client = connection.lock();
  auto requestId = base::textField(params, "requestId");
  if (!client || !requestId) return;
  const json* request = base::objectField(params, "request");
  std::string url = request ? base::textField(*request, "url").value_or("") : "";

  struct Rules {
    std::vector<std::string> block, allow;
    std::map<std::string, std::string> headers;
    bool enabled = false;
  };
  // One copy of all the rules, so a change made meanwhile cannot mix old and new for this request.
  auto rules = withState([](State& s) {
    return Rules{s.blockPatterns, s.allowPatterns, s.headers, s.interceptEnabled};
  });
  json answer = {{"requestId", *requestId}};
  if (!rules.enabled) {
    client->send("Fetch.continueRequest", answer);
    return;
  }
  // Allow wins: with block /api/ and allow /api/health, /api/health passes and /api/orders fails.
  // With both lists empty nothing is blocked.
  bool blocked = !matchesAny(url, rules.allow) && matchesAny(url, rules.block);
  if (blocked) {
    answer["errorReason"] = "BlockedByClient";
    client->send("Fetch.failRequest", answer);
    return;
  }
  // The headers sent with continueRequest replace the request's own, so the own ones are copied in
  // first. With no extra headers the field is left out and the request keeps what it had.
  if (!rules.headers.empty()) {
    std::map<std::string, std::string> merged;
    if (const json* own = request ? base::objectField(*request, "headers") : nullptr)
      for (const auto& [name, value] : own->items())
        if (value.is_string()) merged[name] = value.get<std::string>();
    // By exact name: a header spelled otherwise travels beside the extra one.
    for (const auto& [name, value] : rules.headers) merged[name] = value;
    json list = json::array();
    for (const auto& [name, value] : merged) list.push_back(json{{"name", name}, {"value", value}});
    answer["headers"] = std::move(list);
  }
  client->send("Fetch.continueRequest", answer);
}

void EmulationControls::applyTo(const std::shared_ptr<CDPClient>& client) {
  struct Controls {
    std::optional<Viewport> viewport;
    std::optional<std::string> userAgent;
    bool intercepting;
  };
  auto controls = withState([](State& s) { return Controls{s.viewport, s.userAgent, s.interceptEnabled}; });
  if (controls.viewport) client->send("Emulation.setDeviceMetricsOverride", viewportParams(*controls.viewport));
  if (controls.userAgent) client->send("Emulation.setUserAgentOverride", json{{"userAgent", *controls.userAgent}});
  if (controls.intercepting) enableInterception(client);
}

bool EmulationControls::isOn() {
  return withState([](State& s) { return s.interceptEnabled || s.viewport.has_value() || s.userAgent.has_value(); });
}

void EmulationControls::forget() {
  // interceptedClients stays: a connection that lives on still has its handler, and forgetting
  // that would register a second one.
  withState([](State& s) {
    s.emulationActive = false;
    s.viewport.reset();
    s.userAgent.reset();
    s.blockPatterns.clear();
    s.allowPatterns.clear();
    s.headers.clear();
    s.interceptEnabled = false;
  });
}

}  // namespace vexa
