/*
 * Checks how a connection is prepared and how the agent's world is then found, called and waited
 * for. One test loads real pages in a headless browser; the scripted ones feed events and replies
 * in by hand, then look at the state the handlers recorded and at the commands the server
 * received. A scripted session has already been prepared over an empty frame tree when a test gets
 * it, so it starts with no context until the test emits one.
 */
#include "browser/agent_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "browser/cdp_bridge.h"
#include "browser/testing/fake_devtools_server.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "browser/testing/scripted_session.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using testing::FakeDevToolsServer;
using testing::ScriptedSession;
using testing::event;
using Steady = std::chrono::steady_clock;

std::string typeOfAgent(CDPBridge& session, CDPClient& client) {
  json reply = session.agentWorld().callFunction(client, "function() { return typeof window.__vexaCDP; }");
  return reply["result"].value("value", "<none>");
}

// Follows one tab through three documents. The one it held when prepared gets its world by
// injection, /one and /two get theirs from the script registered for new documents, so both ways
// are covered.
TEST(SessionPreparation, TheAgentLivesInItsOwnWorldOfEveryDocument) {
  auto browser = testing::HeadlessChromium::start();
  ASSERT_TRUE(browser) << browser.error();
  testing::FixtureHttpServer pages;
  pages.addRoute("/one", "text/html", "<title>One</title><p>one");
  pages.addRoute("/two", "text/html", "<title>Two</title><iframe src='/one'></iframe>");
  auto tab = testing::prepareNewTab(*browser);
  ASSERT_TRUE(tab) << tab.error();
  auto& session = *tab->session;
  auto& client = *tab->client;

  // The tab was already loaded: injection gave its top frame the world.
  EXPECT_EQ(typeOfAgent(session, client), "object");
  ASSERT_TRUE(testing::loadInTab(*tab, pages.url("/one")));
  auto first = session.agentWorld().isolatedContextId();
  ASSERT_TRUE(first);
  EXPECT_EQ(typeOfAgent(session, client), "object");
  // Without a context id the browser evaluates in the page's main world, which shares the document
  // with an isolated world but not its script globals.
  json mainWorld = client.send("Runtime.evaluate", json{{"expression", "typeof window.__vexaCDP"}, {"returnByValue", true}});
  EXPECT_EQ(mainWorld["result"].value("value", ""), "undefined") << "the page's own world never sees the agent";

  // The mark is a property of this one agent object. If running the script again built a new
  // agent, the read further down would not give 7.
  json marked = session.agentWorld().callFunction(client, "function(v) { window.__vexaCDP.mark = v; return true; }",
                                                  json::array({7}));
  EXPECT_EQ(marked["result"].value("value", false), true) << marked;
  json again = session.agentWorld().evaluateInIsolatedWorld(client, AgentWorld::pageAgentScript());
  EXPECT_EQ(again["result"].value("value", false), true) << "the script yields true when the agent exists";
  EXPECT_EQ(session.agentWorld().evaluateExpression("window.__vexaCDP.mark"), json(7))
      << "a second run leaves the first agent";
  EXPECT_EQ(session.agentWorld().evaluateExpression("1 + 1"), json(2));

  ASSERT_TRUE(testing::loadInTab(*tab, pages.url("/two")));
  auto [contexts, mainFrame, navigatedUrl] = session.agentWorld().withState(
      [](AgentWorld::State& s) { return std::tuple(s.isolatedContextIds, s.mainFrameId, s.mainFrame.navigatedUrl); });
  // An empty map would pass this loop unchecked; the check below that the main frame has a context
  // rules that out.
  for (const auto& [frame, context] : contexts) EXPECT_NE(context, *first) << "the old document's context is gone";
  ASSERT_TRUE(mainFrame);
  EXPECT_TRUE(contexts.contains(*mainFrame)) << "the new document's context is recorded";
  EXPECT_EQ(navigatedUrl, pages.url("/two"));
  EXPECT_EQ(typeOfAgent(session, client), "object");
}

// The world's name decides whether the handlers take the context, and auxData.frameId is the key
// it is recorded under.
json vexaContext(int id, const char* frame) {
  return event("Runtime.executionContextCreated",
               {{"context", {{"id", id}, {"name", "vexa"}, {"auxData", {{"frameId", frame}}}}}});
}
// The frame has no parentId, which makes it the main one; the child frame case below adds that
// field and is ignored.
json mainFrame(const char* id) { return event("Page.frameNavigated", {{"frame", {{"id", id}, {"url", "http://m/"}}}}); }

TEST(SessionPreparation, RecordedEventsFollowTheHandlersRules) {
  struct Case {
    const char* name;
    std::vector<json> events;
    // The whole map expected at the end: contexts 8 for A, 8 for B and 9 for C leave just C with 9
    // once 8 is destroyed.
    std::map<std::string, int64_t> contexts;
    std::optional<std::string> mainFrameId;
    std::string lifecycle;
    // What isolatedContextId answers. With main frame M and contexts C 11, M 12 and D 13 it is 12;
    // with C 11 alone it falls back to 11; with an empty map it is nothing.
    std::optional<int64_t> chosen;
  } cases[] = {
      {"other worlds and the main world are ignored",
       {event("Runtime.executionContextCreated", {{"context", {{"id", 5}, {"name", ""}, {"auxData", {{"frameId", "F"}}}}}}),
        event("Runtime.executionContextCreated", {{"context", {{"id", 6}, {"name", "other"}}}})},
       {}, std::nullopt, "", std::nullopt},
      {"a vexa context without a frame id is kept under the empty one",
       {event("Runtime.executionContextCreated", {{"context", {{"id", 7}, {"name", "vexa"}}}})},
       {{"", 7}}, std::nullopt, "", 7},
      {"events without params or with mistyped fields change nothing",
       {json{{"method", "Runtime.executionContextCreated"}},
        event("Runtime.executionContextCreated", {{"context", {{"id", "9"}, {"name", "vexa"}}}}),
        event("Runtime.executionContextDestroyed", {{"executionContextId", "9"}}),
        json{{"method", "Page.frameNavigated"}}, event("Page.lifecycleEvent", {{"name", 3}})},
       {}, std::nullopt, "", std::nullopt},
      {"destroying a context drops every frame that maps to it",
       {vexaContext(8, "A"), vexaContext(8, "B"), vexaContext(9, "C"),
        event("Runtime.executionContextDestroyed", {{"executionContextId", 8}})},
       {{"C", 9}}, std::nullopt, "", 9},
      {"clearing empties the map and keeps the main frame",
       {mainFrame("M"), vexaContext(3, "M"), event("Runtime.executionContextsCleared", json::object())},
       {}, "M", "", std::nullopt},
      {"a child frame's navigation changes nothing",
       {event("Page.frameNavigated", {{"frame", {{"id", "C"}, {"parentId", "M"}}}})},
       {}, std::nullopt, "", std::nullopt},
      {"a lifecycle event before the main frame is known is taken",
       {event("Page.lifecycleEvent", {{"name", "load"}, {"frameId", "X"}})},
       {}, std::nullopt, "load", std::nullopt},
      {"a child frame's lifecycle is dropped; one without a frame id is taken",
       {mainFrame("M"), event("Page.lifecycleEvent", {{"name", "init"}, {"frameId", "M"}}),
        event("Page.lifecycleEvent", {{"name", "load"}, {"frameId", "C"}}),
        event("Page.lifecycleEvent", {{"name", "DOMContentLoaded"}})},
       {}, "M", "DOMContentLoaded", std::nullopt},
      {"without the main frame's context a child frame's serves",
       {mainFrame("M"), vexaContext(11, "C")},
       {{"C", 11}}, "M", "", 11},
      {"the main frame's context is preferred",
       {mainFrame("M"), vexaContext(11, "C"), vexaContext(12, "M"), vexaContext(13, "D")},
       {{"C", 11}, {"D", 13}, {"M", 12}}, "M", "", 12},
  };
  for (const auto& c : cases) {
    // A fresh session for each case, since contexts and the main frame would otherwise carry over
    // from the case before.
    ScriptedSession scripted;
    scripted.emit(c.events);
    auto [contexts, mainFrameId, lifecycle] = scripted.session->agentWorld().withState([](AgentWorld::State& s) {
      return std::tuple(s.isolatedContextIds, s.mainFrameId, s.mainFrame.lifecycleEvent);
    });
    EXPECT_EQ(contexts, c.contexts) << c.name;
    EXPECT_EQ(mainFrameId, c.mainFrameId) << c.name;
    EXPECT_EQ(lifecycle, c.lifecycle) << c.name;
    EXPECT_EQ(scripted.session->agentWorld().isolatedContextId(), c.chosen) << c.name;
  }
}

// A blank document the caller navigates away from at once gets no world of
// its own; the frame is still known, so the navigation's events count.
TEST(SessionPreparation, ADocumentReplacedAtOnceIsGivenNoWorld) {
  struct Case {
    const char* name;
    AgentWorld::LoadedDocument loaded;
    size_t worldsAsked;
    std::optional<int64_t> context;
  };
  for (const auto& c : {Case{"kept", AgentWorld::LoadedDocument::kept, 1, 9},
                        Case{"replaced at once", AgentWorld::LoadedDocument::replacedAtOnce, 0, std::nullopt}}) {
    ScriptedSession scripted;
    scripted.answer("Page.getFrameTree", {{"frameTree", {{"frame", {{"id", "F"}, {"url", "about:blank"}}}}}});
    scripted.answer("Page.createIsolatedWorld", {{"executionContextId", 9}});
    // The session was first prepared when it was made, with an empty tree and so no world asked
    // for. This second preparation is the first to meet frame F, and the count below comes from it
    // alone.
    scripted.session->agentWorld().prepareConnection(scripted.client, c.loaded);
    EXPECT_EQ(scripted.commandsNamed("Page.createIsolatedWorld"), c.worldsAsked) << c.name;
    EXPECT_EQ(scripted.session->agentWorld().isolatedContextId(), c.context) << c.name;
    // The frame tree names the main frame in both cases. Without that, a child frame's lifecycle
    // events would be taken as well, as they are while no main frame is known.
    auto mainFrameId = scripted.session->agentWorld().mainFrameId();
    EXPECT_EQ(mainFrameId, std::optional<std::string>("F")) << c.name;
  }
}

TEST(SessionPreparation, WithoutAContextNothingIsSent) {
  ScriptedSession scripted;
  // The scripted frame tree is empty, so preparation recorded no context.
  EXPECT_EQ(scripted.commandsNamed("Page.createIsolatedWorld"), 0u);
  // The refusal comes back as an ordinary reply with an "error" field, so a caller must look for
  // it and not expect an exception.
  json reply = scripted.session->agentWorld().callFunction(*scripted.client, "function() { return 1; }");
  EXPECT_EQ(reply, json({{"error", "Isolated execution context not ready"}}));
  EXPECT_EQ(scripted.session->agentWorld().evaluateExpression("1 + 1"), std::nullopt);
  EXPECT_EQ(scripted.commandsNamed("Runtime.callFunctionOn"), 0u);

  std::vector<std::string> order;  // after the connection's own check
  for (const auto& c : scripted.server.receivedCommands()) order.push_back(c.value("method", ""));
  // The exact list also proves that the two calls above sent nothing. The script is registered
  // before the frame tree is read: in the opposite order, a document arriving between the two
  // steps would get the script from neither.
  EXPECT_EQ(order, (std::vector<std::string>{"Browser.getVersion", "Page.enable", "Runtime.enable", "Network.enable",
                                             "Debugger.enable", "Debugger.setSkipAllPauses",
                                             "Debugger.setAsyncCallStackDepth", "Page.setLifecycleEventsEnabled",
                                             "Page.addScriptToEvaluateOnNewDocument", "Page.getFrameTree"}));

  scripted.emit({vexaContext(4, "")});
  json called =
      scripted.session->agentWorld().callFunction(*scripted.client, "function(a, b) { return a; }", json::array({"x", 2}));
  auto commands = scripted.server.receivedCommands();
  // Each argument is wrapped by itself, "x" as {"value": "x"} and 2 as {"value": 2}, in the order
  // of the function's parameters.
  EXPECT_EQ(commands.back()["params"], json({{"functionDeclaration", "function(a, b) { return a; }"},
                                             {"executionContextId", 4},
                                             {"arguments", json::array({{{"value", "x"}}, {{"value", 2}}})},
                                             {"returnByValue", true},
                                             {"awaitPromise", false}}));

  scripted.client->disconnect();
  EXPECT_EQ(scripted.session->agentWorld().evaluateExpression("1 + 1"), std::nullopt)
      << "a connection that is down sends nothing";
  // The earlier list was read before the disconnect, so an equal count means that nothing reached
  // the server afterwards.
  EXPECT_EQ(scripted.server.receivedCommands().size(), commands.size());
}

json agentWorldCreated(int id) {
  return event("Runtime.executionContextCreated",
               {{"context", {{"id", id}, {"name", "vexa"}, {"auxData", {{"frameId", "F1"}}}}}});
}

std::vector<json> evaluations(ScriptedSession& s) {
  std::vector<json> found;
  for (const auto& c : s.server.receivedCommands())
    if (c.value("method", "") == "Runtime.evaluate") found.push_back(c);
  return found;
}

TEST(EnsurePageAgent, SendsNothingWhileTheWorldExists) {
  ScriptedSession s;
  s.emit({agentWorldCreated(7)});
  size_t before = s.server.receivedCommands().size();
  auto start = Steady::now();
  s.session->agentWorld().ensurePageAgent();
  // Far below the default wait of 1000 ms, so a call that sat out the wait would fail here.
  EXPECT_LT(Steady::now() - start, 200ms);
  EXPECT_EQ(s.server.receivedCommands().size(), before);
}

TEST(EnsurePageAgent, WithoutTheWorldEvaluatesTheScriptOnceInThePagesWorldAfterTheWait) {
  ScriptedSession s;
  ASSERT_TRUE(evaluations(s).empty()) << "no frame, so preparation evaluated nothing";
  auto start = Steady::now();
  s.session->agentWorld().ensurePageAgent();
  // The page's own world is the last resort, so the script must not go there before the full
  // default wait has given the agent's world its chance to appear.
  EXPECT_GE(Steady::now() - start, 1s);

  auto sent = evaluations(s);
  ASSERT_EQ(sent.size(), 1u);
  const json& params = sent[0]["params"];
  EXPECT_EQ(params.value("expression", ""), AgentWorld::pageAgentScript());
  EXPECT_EQ(params.value("returnByValue", false), true);
  EXPECT_FALSE(params.contains("contextId")) << "the page's own world, not the agent's";
}

TEST(EnsurePageAgent, AWorldThatAppearsDuringTheWaitEndsIt) {
  ScriptedSession s;
  std::thread late([&] {
    std::this_thread::sleep_for(100ms);
    s.emit({agentWorldCreated(9)});
  });
  auto start = Steady::now();
  // The context emitted after about 100 ms should end the call soon after; the 3 s limit leaves
  // room for a slow machine yet stays clear of the full 5 s wait.
  s.session->agentWorld().ensurePageAgent(5s, 5ms);
  // The thread holds the session by reference, so it must finish before the test leaves its scope.
  late.join();
  EXPECT_LT(Steady::now() - start, 3s);
  EXPECT_TRUE(evaluations(s).empty());
}

TEST(EnsurePageAgent, WithoutAConnectionReturnsAtOnce) {
  // This session was never given a client, so no world could appear and waiting out the 1000 ms
  // would gain nothing.
  auto unconnected = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  auto start = Steady::now();
  unconnected->agentWorld().ensurePageAgent();
  EXPECT_LT(Steady::now() - start, 200ms);
}

}  // namespace
}  // namespace vexa
