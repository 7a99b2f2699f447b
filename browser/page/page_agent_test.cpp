/*
 * Checks ensurePageAgent against a scripted CDP server: it sends nothing when the agent's world is
 * known or turns up during the wait, evaluates the script once in the page's world when the wait
 * runs out, and returns at once without a connection. Each test judges by the commands the server
 * received, by the time the call took, or by both.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "browser/cdp_bridge.h"
#include "browser/testing/scripted_session.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedSession;
using testing::event;
using Steady = std::chrono::steady_clock;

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
  // Counted after the event, so the commands of the session's own preparation do not matter.
  size_t before = s.server.receivedCommands().size();
  auto start = Steady::now();
  s.session->ensurePageAgent();
  EXPECT_LT(Steady::now() - start, 200ms);
  EXPECT_EQ(s.server.receivedCommands().size(), before);
}

TEST(EnsurePageAgent, WithoutTheWorldEvaluatesTheScriptOnceInThePagesWorldAfterTheWait) {
  ScriptedSession s;
  ASSERT_TRUE(evaluations(s).empty()) << "no frame, so preparation evaluated nothing";
  auto start = Steady::now();
  s.session->ensurePageAgent();
  EXPECT_GE(Steady::now() - start, 1s);

  auto sent = evaluations(s);
  ASSERT_EQ(sent.size(), 1u);
  const json& params = sent[0]["params"];
  EXPECT_EQ(params.value("expression", ""), CDPBridge::pageAgentScript());
  EXPECT_EQ(params.value("returnByValue", false), true);
  EXPECT_FALSE(params.contains("contextId")) << "the page's own world, not the agent's";
}

TEST(EnsurePageAgent, AWorldThatAppearsDuringTheWaitEndsIt) {
  ScriptedSession s;
  // ensurePageAgent blocks its caller, so the world has to be announced from a second thread.
  std::thread late([&] {
    std::this_thread::sleep_for(100ms);
    s.emit({agentWorldCreated(9)});
  });
  auto start = Steady::now();
  // The world comes after about 100 ms; the 3 s bound below is far above that and still under the
  // full 5 s wait.
  s.session->ensurePageAgent(5s, 5ms);
  late.join();
  EXPECT_LT(Steady::now() - start, 3s);
  EXPECT_TRUE(evaluations(s).empty());
}

TEST(EnsurePageAgent, WithoutAConnectionReturnsAtOnce) {
  auto unconnected = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222);
  auto start = Steady::now();
  unconnected->ensurePageAgent();
  EXPECT_LT(Steady::now() - start, 200ms);
}

}  // namespace
}  // namespace vexa
