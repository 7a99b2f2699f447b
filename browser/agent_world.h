#pragma once
// A browser session's page agent and the world it lives in. Every connection
// the session takes is prepared here before any page work: the standing event
// handlers, the domains, the agent's script in the "vexa" world of every
// document. The frames' worlds and what the main frame's events left are
// recorded on the session's state queue, and the session's other parts call
// the agent through this part alone.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/json.h"
#include "browser/cdp_client.h"
#include "browser/session_link.h"

namespace vexa {

// What preparation needs of its session beyond the tab: the other parts
// that go with every connection it prepares.
struct AgentWorldLink {
  SessionLink session;
  // Hangs the session's other standing handlers (network activity, dialogs,
  // a running capture) on a connection before its domains are enabled, so
  // that none of their first events is lost; with the tab's target id when known.
  std::function<void(const std::shared_ptr<CDPClient>&, const std::optional<std::string>& targetId)> attachHandlers;
  // Carries the session's interception and emulation onto a prepared connection.
  std::function<void(const std::shared_ptr<CDPClient>&)> carrySettings;
  // Whether a dialog holds the tab with that target id.
  std::function<bool(const std::string& targetId)> tabHeldByDialog;
};

// What the main frame's events left, read at once.
struct MainFrameEvents {
  using Clock = std::chrono::system_clock;
  std::string lifecycleEvent;  // the latest
  Clock::time_point lifecycleAt{};
  // The paint events that follow a load within milliseconds would hide it
  // from a wait that looked only at the latest event: the two it waits for
  // keep their own times.
  Clock::time_point loadAt{};
  Clock::time_point networkIdleAt{};
  Clock::time_point navigatedAt{};
  std::string navigatedUrl;
  // Since the session began: the navigations the main frame's page asked
  // for in its own tab, the documents the main frame committed (a reload of
  // the same address too) and its moves within a document.
  uint64_t navigationsRequested = 0;
  uint64_t documentsLoaded = 0;
  uint64_t movesWithinDocument = 0;
};

class AgentWorld {
 public:
  explicit AgentWorld(AgentWorldLink link);
  AgentWorld(const AgentWorld&) = delete;
  AgentWorld& operator=(const AgentWorld&) = delete;

  static const std::string& worldName();
  static const std::string& pageAgentScript();

  // A blank document that a navigation replaces at once is given no world:
  // the next document gets its own, and the blank one would only hold up
  // that navigation while the browser builds a world nobody uses.
  enum class LoadedDocument { kept, replacedAtOnce };
  // Every connection the session takes, before any page work, to the tab
  // with that target id when it is known. The handlers hold the session weakly.
  void prepareConnection(const std::shared_ptr<CDPClient>& client, LoadedDocument loaded = LoadedDocument::kept,
                         const std::optional<std::string>& targetId = std::nullopt);

  // The agent's context in the main frame, else in any frame that has one.
  std::optional<int64_t> isolatedContextId();
  // The main frame once a frame tree or a navigation named it; also on the state queue.
  std::optional<std::string> mainFrameId();
  MainFrameEvents mainFrameEvents();

  // Before any call into the agent: returns once the agent's world exists; a
  // document whose world does not appear within `wait` gets the script in
  // its own world instead. Never fails.
  static constexpr std::chrono::milliseconds kAgentWorldWait{1000};
  static constexpr std::chrono::milliseconds kAgentWorldPoll{20};
  void ensurePageAgent(std::chrono::milliseconds wait = kAgentWorldWait,
                       std::chrono::milliseconds poll = kAgentWorldPoll);

  // The reply of "Runtime.callFunctionOn" in the agent's world, arguments
  // passed as JSON values; sends nothing while no context is recorded.
  json callFunction(CDPClient& client, const std::string& declaration, const json& args = json::array(),
                    bool awaitPromise = false, std::chrono::milliseconds timeout = CDPClient::kDefaultTimeout);
  CDPClient::Pending callFunctionLater(CDPClient& client, const std::string& declaration,
                                       const json& args = json::array(), bool awaitPromise = false);
  // The value of an expression in the agent's world of the session's tab; nothing on any failure.
  std::optional<json> evaluateExpression(const std::string& expression);
  // "Runtime.evaluate" in the agent's world, or the page's own while there is none.
  json evaluateInIsolatedWorld(CDPClient& client, const std::string& expression, bool awaitPromise = false,
                               std::chrono::milliseconds timeout = CDPClient::kDefaultTimeout);

  struct State {
    std::map<std::string, int64_t> isolatedContextIds;  // frame id -> context
    std::optional<std::string> mainFrameId;
    MainFrameEvents mainFrame;
  };
  // Runs body(State&) on the session's state queue and answers what it returns.
  template <class F>
  auto withState(F&& body) -> std::invoke_result_t<F&, State&> {
    return link_.session.stateQueue.sync([&]() -> std::invoke_result_t<F&, State&> { return body(state_); });
  }

 private:
  // A handler that runs `step` on this part while the session exists.
  CDPClient::EventHandler whileAlive(void (AgentWorld::*step)(const json&));
  void postState(std::function<void(State&)> body);

  void subscribeContextEvents(CDPClient& client);
  void subscribeLifecycleEvents(CDPClient& client);
  // The tree is the tab's reply to Page.getFrameTree.
  void injectIntoExistingFrames(CDPClient& client, const json& tree, LoadedDocument loaded);

  void onExecutionContextCreated(const json& params);
  void onExecutionContextDestroyed(const json& params);
  void onExecutionContextsCleared(const json& params);
  void onFrameNavigated(const json& params);
  void onNavigatedWithinDocument(const json& params);
  void onNavigationRequested(const json& params);
  void onLifecycleEvent(const json& params);

  AgentWorldLink link_;
  State state_;  // only on link_.session.stateQueue
};

}  // namespace vexa
