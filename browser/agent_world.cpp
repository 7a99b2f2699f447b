#include "browser/agent_world.h"

#include <thread>
#include <utility>
#include <vector>

#include "resources/resource.h"

namespace vexa {

AgentWorld::AgentWorld(AgentWorldLink link) : link_(std::move(link)) {}

const std::string& AgentWorld::worldName() {
  static const std::string name = "vexa";
  return name;
}

const std::string& AgentWorld::pageAgentScript() {
  static const std::string script(resources::resource("page-agent/page_agent.js"));
  return script;
}

void AgentWorld::prepareConnection(const std::shared_ptr<CDPClient>& client, LoadedDocument loaded,
                                   const std::optional<std::string>& targetId) {
  withState([](State& s) {
    s.isolatedContextIds.clear();
    s.mainFrameId.reset();
    s.mainFrame.lifecycleEvent.clear();
    s.mainFrame.lifecycleAt = s.mainFrame.loadAt = s.mainFrame.networkIdleAt = MainFrameEvents::Clock::time_point{};
  });

  subscribeContextEvents(*client);
  subscribeLifecycleEvents(*client);
  link_.attachHandlers(client, targetId);

  // A failed step is no reason to skip the next: each one only helps. The
  // browser takes them in order, so they go out together, one round trip for all.
  std::vector<CDPClient::Pending> steps;
  steps.push_back(client->sendLater("Page.enable"));
  steps.push_back(client->sendLater("Runtime.enable"));
  steps.push_back(client->sendLater("Network.enable"));
  // One level of the stacks behind asynchronous work: the browser then says
  // when a timer sent a request, which tells the page's own polling from
  // what an action set off. Through the debugger, whose settings go with the
  // page to the renderer a navigation moves it to; a `debugger` statement of
  // the page never pauses it.
  steps.push_back(client->sendLater("Debugger.enable"));
  steps.push_back(client->sendLater("Debugger.setSkipAllPauses", json{{"skip", true}}));
  steps.push_back(client->sendLater("Debugger.setAsyncCallStackDepth", json{{"maxDepth", 1}}));
  steps.push_back(client->sendLater("Page.setLifecycleEventsEnabled", json{{"enabled", true}}));
  steps.push_back(client->sendLater("Page.addScriptToEvaluateOnNewDocument",
                                    json{{"source", pageAgentScript()}, {"worldName", worldName()}}));
  auto tree = client->sendLater("Page.getFrameTree");
  // A tab that a dialog holds answers them only once the dialog is gone,
  // and they take effect then; the page agent comes with the first call.
  auto held = [this, targetId] { return targetId && link_.tabHeldByDialog && link_.tabHeldByDialog(*targetId); };
  for (auto& step : steps) step.waitUnless(CDPClient::kDefaultTimeout, held);
  injectIntoExistingFrames(*client, tree.waitUnless(CDPClient::kDefaultTimeout, held), loaded);
  link_.carrySettings(client);
}

CDPClient::EventHandler AgentWorld::whileAlive(void (AgentWorld::*step)(const json&)) {
  return [this, alive = link_.session.lifetime(), step](const json& params) {
    if (auto held = alive.lock()) (this->*step)(params);
  };
}

// The session's state queue runs what was posted before it stops, and stops before its parts go.
void AgentWorld::postState(std::function<void(State&)> body) {
  link_.session.stateQueue.post([this, body = std::move(body)] { body(state_); });
}

void AgentWorld::subscribeContextEvents(CDPClient& client) {
  client.on("Runtime.executionContextCreated", whileAlive(&AgentWorld::onExecutionContextCreated));
  client.on("Runtime.executionContextDestroyed", whileAlive(&AgentWorld::onExecutionContextDestroyed));
  client.on("Runtime.executionContextsCleared", whileAlive(&AgentWorld::onExecutionContextsCleared));
  client.on("Page.frameNavigated", whileAlive(&AgentWorld::onFrameNavigated));
  client.on("Page.navigatedWithinDocument", whileAlive(&AgentWorld::onNavigatedWithinDocument));
  client.on("Page.frameRequestedNavigation", whileAlive(&AgentWorld::onNavigationRequested));
}

void AgentWorld::subscribeLifecycleEvents(CDPClient& client) {
  client.on("Page.lifecycleEvent", whileAlive(&AgentWorld::onLifecycleEvent));
}

// Only the top frame of a document already loaded gets the world here; its
// child frames get it with their next document.
void AgentWorld::injectIntoExistingFrames(CDPClient& client, const json& tree, LoadedDocument loaded) {
  const json* frameTree = base::objectField(tree, "frameTree");
  const json* frame = frameTree ? base::objectField(*frameTree, "frame") : nullptr;
  auto frameId = frame ? base::textField(*frame, "id") : std::nullopt;
  if (!frameId) return;
  withState([&](State& s) { s.mainFrameId = *frameId; });
  if (loaded == LoadedDocument::replacedAtOnce) return;

  json world = client.send("Page.createIsolatedWorld",
                           json{{"frameId", *frameId}, {"worldName", worldName()}, {"grantUniveralAccess", false}});
  auto contextId = base::integerField(world, "executionContextId");
  if (!contextId) return;
  withState([&](State& s) { s.isolatedContextIds[*frameId] = *contextId; });
  client.send("Runtime.evaluate",
              json{{"expression", pageAgentScript()}, {"contextId", *contextId}, {"returnByValue", true}});
}

void AgentWorld::onExecutionContextCreated(const json& params) {
  const json* context = base::objectField(params, "context");
  auto id = context ? base::integerField(*context, "id") : std::nullopt;
  if (!id) return;
  if (base::textField(*context, "name").value_or("") != worldName()) return;
  const json* auxData = base::objectField(*context, "auxData");
  std::string frameId = auxData ? base::textField(*auxData, "frameId").value_or("") : "";
  postState([frameId = std::move(frameId), id = *id](State& s) { s.isolatedContextIds[frameId] = id; });
}

void AgentWorld::onExecutionContextDestroyed(const json& params) {
  auto id = base::integerField(params, "executionContextId");
  if (!id) return;
  postState([id = *id](State& s) { std::erase_if(s.isolatedContextIds, [id](const auto& e) { return e.second == id; }); });
}

void AgentWorld::onExecutionContextsCleared(const json&) {
  postState([](State& s) { s.isolatedContextIds.clear(); });
}

void AgentWorld::onFrameNavigated(const json& params) {
  const json* frame = base::objectField(params, "frame");
  auto id = frame ? base::textField(*frame, "id") : std::nullopt;
  if (!id || frame->contains("parentId")) return;
  auto at = MainFrameEvents::Clock::now();
  postState([id = *id, at, url = base::textField(*frame, "url").value_or("")](State& s) {
    s.mainFrameId = id;
    s.mainFrame.navigatedAt = at;
    s.mainFrame.navigatedUrl = url;
    s.mainFrame.documentsLoaded += 1;
  });
}

void AgentWorld::onNavigatedWithinDocument(const json& params) {
  auto frameId = base::textField(params, "frameId");
  if (!frameId) return;
  postState([frameId = *frameId, url = base::textField(params, "url").value_or("")](State& s) {
    if (s.mainFrameId && frameId != *s.mainFrameId) return;
    s.mainFrame.navigatedUrl = url;
    s.mainFrame.movesWithinDocument += 1;
  });
}

// Reported by the page as it asks, before any request goes out: a form
// sent or a link followed is known at once, however slow its server.
void AgentWorld::onNavigationRequested(const json& params) {
  auto frameId = base::textField(params, "frameId");
  if (!frameId || base::textField(params, "disposition").value_or("currentTab") != "currentTab") return;
  postState([frameId = *frameId](State& s) {
    if (s.mainFrameId && frameId != *s.mainFrameId) return;
    s.mainFrame.navigationsRequested += 1;
  });
}

void AgentWorld::onLifecycleEvent(const json& params) {
  auto name = base::textField(params, "name");
  if (!name) return;
  auto at = MainFrameEvents::Clock::now();
  postState([name = *name, frameId = base::textField(params, "frameId"), at](State& s) {
    if (s.mainFrameId && frameId && *frameId != *s.mainFrameId) return;
    s.mainFrame.lifecycleEvent = name;
    s.mainFrame.lifecycleAt = at;
    if (name == "load") s.mainFrame.loadAt = at;
    if (name == "networkIdle") s.mainFrame.networkIdleAt = at;
  });
}

std::optional<int64_t> AgentWorld::isolatedContextId() {
  return withState([](State& s) -> std::optional<int64_t> {
    if (s.mainFrameId)
      if (auto it = s.isolatedContextIds.find(*s.mainFrameId); it != s.isolatedContextIds.end()) return it->second;
    // Some frame's world is better than none; the map's first is as good as any.
    if (!s.isolatedContextIds.empty()) return s.isolatedContextIds.begin()->second;
    return std::nullopt;
  });
}

std::optional<std::string> AgentWorld::mainFrameId() {
  return withState([](State& s) { return s.mainFrameId; });
}

MainFrameEvents AgentWorld::mainFrameEvents() {
  return withState([](State& s) { return s.mainFrame; });
}

void AgentWorld::ensurePageAgent(std::chrono::milliseconds wait, std::chrono::milliseconds poll) {
  auto client = link_.session.connectedClient();
  if (!client) return;
  if (isolatedContextId()) return;

  // A fresh document reports its world a moment after it commits.
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (isolatedContextId()) return;
    std::this_thread::sleep_for(poll);
  }
  // Only scripts of the page's own world reach this copy; the reply tells nothing more.
  client->send("Runtime.evaluate", json{{"expression", pageAgentScript()}, {"returnByValue", true}});
}

json AgentWorld::callFunction(CDPClient& client, const std::string& declaration, const json& args, bool awaitPromise,
                              std::chrono::milliseconds timeout) {
  return callFunctionLater(client, declaration, args, awaitPromise).wait(timeout);
}

CDPClient::Pending AgentWorld::callFunctionLater(CDPClient& client, const std::string& declaration, const json& args,
                                                 bool awaitPromise) {
  auto contextId = isolatedContextId();
  if (!contextId) return CDPClient::Pending(json{{"error", "Isolated execution context not ready"}});
  json arguments = json::array();
  for (const auto& value : args) arguments.push_back(json{{"value", value}});
  return client.sendLater("Runtime.callFunctionOn", json{{"functionDeclaration", declaration},
                                                         {"executionContextId", *contextId},
                                                         {"arguments", std::move(arguments)},
                                                         {"returnByValue", true},
                                                         {"awaitPromise", awaitPromise}});
}

std::optional<json> AgentWorld::evaluateExpression(const std::string& expression) {
  auto client = link_.session.connectedClient();
  if (!client) return std::nullopt;
  json reply = callFunction(*client, "function() { return (" + expression + "); }");
  const json* result = base::objectField(reply, "result");
  if (!result) return std::nullopt;
  auto value = result->find("value");
  if (value == result->end()) return std::nullopt;
  return *value;
}

json AgentWorld::evaluateInIsolatedWorld(CDPClient& client, const std::string& expression, bool awaitPromise,
                                         std::chrono::milliseconds timeout) {
  json params = {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", awaitPromise}};
  if (auto contextId = isolatedContextId()) params["contextId"] = *contextId;
  return client.send("Runtime.evaluate", params, timeout);
}

}  // namespace vexa
