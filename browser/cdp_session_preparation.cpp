/*
 * Makes a new connection ready for the page agent and evaluates code in the agent's isolated
 * world. Preparation clears what was known of the previous page, subscribes the event handlers,
 * enables the protocol domains and then puts the agent into the document already loaded. From then
 * on the handlers keep the main frame, the context of each frame and the lifecycle times current
 * through tasks posted to the state. The evaluating methods read the context from that same state
 * at each call, so they follow the page across navigations.
 */
#include <vector>

#include "browser/cdp_bridge.h"

namespace vexa {

void CDPBridge::prepareSession(const std::shared_ptr<CDPClient>& client, LoadedDocument loaded) {
  withState([](State& s) {
    s.isolatedContextIds.clear();
    s.mainFrameId.reset();
    s.lastLifecycleEvent.clear();
    // The clock's zero point means that no such event has been seen on this connection yet.
    s.lastLifecycleTime = s.lastLoadTime = s.lastNetworkIdleTime = Clock::time_point{};
    // Requests of the previous connection will never report their end here.
    s.inflightRequests = 0;
  });

  // The handlers must be in place before the domains are enabled below: Runtime.enable at once
  // reports the contexts that already exist, and those events would otherwise be lost.
  subscribeContextEvents(*client);
  subscribeLifecycleEvents(*client);
  subscribeNetworkEvents(*client);
  subscribeDialogEvents(client);
  // A capture running when the session moves on goes on recording here.
  networkCapture_.follow(client);

  // A failed step is no reason to skip the next: each one only helps. The
  // browser takes them in order, so they go out together, one round trip for all.
  std::vector<CDPClient::Pending> steps;
  steps.push_back(client->sendLater("Page.enable"));
  steps.push_back(client->sendLater("Runtime.enable"));
  steps.push_back(client->sendLater("Network.enable"));
  steps.push_back(client->sendLater("Page.setLifecycleEventsEnabled", json{{"enabled", true}}));
  // This reaches future documents only, in a world with the session's own name; the document
  // already loaded gets the script from injectIntoExistingFrames.
  steps.push_back(client->sendLater("Page.addScriptToEvaluateOnNewDocument",
                                    json{{"source", pageAgentScript()}, {"worldName", worldName()}}));
  // Asked for in the same batch, before any reply is waited for. The tree is read after the steps
  // have ended, since the injection relies on the domains being enabled.
  auto tree = client->sendLater("Page.getFrameTree");
  for (auto& step : steps) step.wait();
  injectIntoExistingFrames(*client, tree.wait(), loaded);
  // Interception and emulation stay with the session when it moves to another tab.
  emulation_.applyTo(client);
}

void CDPBridge::subscribeContextEvents(CDPClient& client) {
  client.on("Runtime.executionContextCreated", weakHandler(&CDPBridge::onExecutionContextCreated));
  client.on("Runtime.executionContextDestroyed", weakHandler(&CDPBridge::onExecutionContextDestroyed));
  client.on("Runtime.executionContextsCleared", weakHandler(&CDPBridge::onExecutionContextsCleared));
  client.on("Page.frameNavigated", weakHandler(&CDPBridge::onFrameNavigated));
}

void CDPBridge::subscribeLifecycleEvents(CDPClient& client) {
  client.on("Page.lifecycleEvent", weakHandler(&CDPBridge::onLifecycleEvent));
}

// Only the top frame of a document already loaded gets the world here; its
// child frames get it with their next document.
void CDPBridge::injectIntoExistingFrames(CDPClient& client, const json& tree, LoadedDocument loaded) {
  const json* frameTree = base::objectField(tree, "frameTree");
  const json* frame = frameTree ? base::objectField(*frameTree, "frame") : nullptr;
  auto frameId = frame ? base::textField(*frame, "id") : std::nullopt;
  if (!frameId) return;
  // Recorded even if nothing is injected below, because the lifecycle handler and
  // isolatedContextId() compare frames with it.
  withState([&](State& s) { s.mainFrameId = *frameId; });
  // A document about to be replaced needs no agent: its successor gets the script registered in
  // prepareSession.
  if (loaded == LoadedDocument::replacedAtOnce) return;

  // The protocol itself spells grantUniveralAccess without the second "s", so the key has to stay
  // as it is.
  json world = client.send("Page.createIsolatedWorld",
                           json{{"frameId", *frameId}, {"worldName", worldName()}, {"grantUniveralAccess", false}});
  auto contextId = base::integerField(world, "executionContextId");
  if (!contextId) return;
  // The creation event reports the same context, but through a posted task. Storing it here makes
  // it available as soon as the preparation returns.
  withState([&](State& s) { s.isolatedContextIds[*frameId] = *contextId; });
  client.send("Runtime.evaluate",
              json{{"expression", pageAgentScript()}, {"contextId", *contextId}, {"returnByValue", true}});
}

void CDPBridge::onExecutionContextCreated(const json& params) {
  const json* context = base::objectField(params, "context");
  auto id = context ? base::integerField(*context, "id") : std::nullopt;
  if (!id) return;
  // The page's own world and those of others are reported by the same event; the name tells the
  // session's world apart.
  if (base::textField(*context, "name").value_or("") != worldName()) return;
  const json* auxData = base::objectField(*context, "auxData");
  // A context without a frame is stored under the empty key, where only the fallback of
  // isolatedContextId() can find it.
  std::string frameId = auxData ? base::textField(*auxData, "frameId").value_or("") : "";
  postState([frameId = std::move(frameId), id = *id](State& s) { s.isolatedContextIds[frameId] = id; });
}

void CDPBridge::onExecutionContextDestroyed(const json& params) {
  auto id = base::integerField(params, "executionContextId");
  if (!id) return;
  // The event names the context and not its frame, so the search goes by value. If the frame
  // already has a newer context, say 7 in place of 4, the late end of 4 matches nothing and 7
  // stays.
  postState([id = *id](State& s) { std::erase_if(s.isolatedContextIds, [id](const auto& e) { return e.second == id; }); });
}

void CDPBridge::onExecutionContextsCleared(const json&) {
  postState([](State& s) { s.isolatedContextIds.clear(); });
}

void CDPBridge::onFrameNavigated(const json& params) {
  const json* frame = base::objectField(params, "frame");
  auto id = frame ? base::textField(*frame, "id") : std::nullopt;
  // A frame with a parentId is a child frame; its navigation leaves the main frame and its address
  // alone.
  if (!id || frame->contains("parentId")) return;
  // Taken when the event arrives, so time spent waiting in the queue does not shift it.
  auto at = Clock::now();
  postState([id = *id, at, url = base::textField(*frame, "url").value_or("")](State& s) {
    s.mainFrameId = id;
    s.lastMainFrameNavigatedAt = at;
    s.lastMainFrameNavigatedUrl = url;
  });
}

void CDPBridge::onLifecycleEvent(const json& params) {
  auto name = base::textField(params, "name");
  if (!name) return;
  auto at = Clock::now();
  postState([name = *name, frameId = base::textField(params, "frameId"), at](State& s) {
    // An event is dropped only if both frames are known and differ. While the main frame is
    // unknown, or if the event names no frame, it counts as the page's own.
    if (s.mainFrameId && frameId && *frameId != *s.mainFrameId) return;
    s.lastLifecycleEvent = name;
    s.lastLifecycleTime = at;
    // A "load" event sets both the lifecycle time and the load time, while "DOMContentLoaded" sets
    // only the former.
    if (name == "load") s.lastLoadTime = at;
    if (name == "networkIdle") s.lastNetworkIdleTime = at;
  });
}

std::optional<int64_t> CDPBridge::isolatedContextId() {
  return withState([](State& s) -> std::optional<int64_t> {
    if (s.mainFrameId)
      if (auto it = s.isolatedContextIds.find(*s.mainFrameId); it != s.isolatedContextIds.end()) return it->second;
    // Some frame's world is better than none; the map's first is as good as any.
    if (!s.isolatedContextIds.empty()) return s.isolatedContextIds.begin()->second;
    return std::nullopt;
  });
}

json CDPBridge::callFunction(CDPClient& client, const std::string& declaration, const json& args, bool awaitPromise,
                             std::chrono::milliseconds timeout) {
  return callFunctionLater(client, declaration, args, awaitPromise).wait(timeout);
}

CDPClient::Pending CDPBridge::callFunctionLater(CDPClient& client, const std::string& declaration, const json& args,
                                                bool awaitPromise) {
  auto contextId = isolatedContextId();
  // The missing context is reported as a finished reply with an error, so callers handle it as
  // they handle an answer from the browser.
  if (!contextId) return CDPClient::Pending(json{{"error", "Isolated execution context not ready"}});
  json arguments = json::array();
  // The protocol wants each argument wrapped: [1, "a"] is sent as [{"value": 1}, {"value": "a"}].
  for (const auto& value : args) arguments.push_back(json{{"value", value}});
  return client.sendLater("Runtime.callFunctionOn", json{{"functionDeclaration", declaration},
                                                         {"executionContextId", *contextId},
                                                         {"arguments", std::move(arguments)},
                                                         {"returnByValue", true},
                                                         {"awaitPromise", awaitPromise}});
}

std::optional<json> CDPBridge::evaluateExpression(const std::string& expression) {
  auto client = withState([](State& s) { return s.client; });
  if (!client || !client->isConnected()) return std::nullopt;
  // The wrapping turns "1 + 1" into "function() { return (1 + 1); }", so the text must be a single
  // expression; statements would be a syntax error.
  json reply = callFunction(*client, "function() { return (" + expression + "); }");
  const json* result = base::objectField(reply, "result");
  if (!result) return std::nullopt;
  auto value = result->find("value");
  // An undefined result carries no value and gives nullopt, whereas a JavaScript null comes back
  // as a JSON null.
  if (value == result->end()) return std::nullopt;
  return *value;
}

json CDPBridge::evaluateInIsolatedWorld(CDPClient& client, const std::string& expression, bool awaitPromise,
                                        std::chrono::milliseconds timeout) {
  json params = {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", awaitPromise}};
  // Without an isolated context the parameter is left out and the browser evaluates in the page's
  // own world, where callFunctionLater would refuse.
  if (auto contextId = isolatedContextId()) params["contextId"] = *contextId;
  return client.send("Runtime.evaluate", params, timeout);
}

void CDPBridge::resetPageState() {
  pageScans_.forget();
  withState([](State& s) {
    s.pageUrl.clear();
    s.pageTitle.clear();
  });
}

}  // namespace vexa
