#pragma once
// For the tests of found tools: an attached application on the fake
// accessibility backend, a browser page whose operations the test scripts and
// records, a simulated clock, and an embedding engine with a keyword embedder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assist/browser_page.h"
#include "assist/suggest_next.h"
#include "assist/tool_clock.h"
#include "ax/ax_test_support.h"
#include "ax/session_manager.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/cdp_registry.h"
#include "embedding/embedding_engine.h"
#include "platform/fake/fake_workspace.h"

namespace vexa::testing {

// Time that passes only when the code under test sleeps.
class SimulatedClock {
 public:
  ToolClock clock() {
    return {[this] { return now_; },
            [this](std::chrono::milliseconds pause) {
              sleeps_.push_back(pause.count());
              now_ += pause;
            }};
  }
  const std::vector<long>& sleeps() const { return sleeps_; }
  long elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - ToolClock::TimePoint{}).count();
  }

 private:
  ToolClock::TimePoint now_{};
  std::vector<long> sleeps_;
};

// Answers what the test set and writes down each call, naming the bridge it
// was made on ("chrome" or the Electron application's id).
class RecordingPage : public BrowserPage {
 public:
  bool running = false;
  std::map<std::string, json> toolResults;  // by tool name; others answer "Tool not found"
  std::deque<json> summaries;               // handed out in order; the last one stays
  std::vector<std::string> calls;

  bool isRunning(CDPBridge&) override { return running; }
  json executeTool(CDPBridge& bridge, const std::string& name, const json& arguments) override {
    calls.push_back("execute " + name + " on " + roleOf(bridge) + " " + arguments.dump());
    auto it = toolResults.find(name);
    return it != toolResults.end() ? it->second : json{{"error", "Tool not found: " + name}};
  }
  json waitForNetworkIdle(CDPBridge&, int minimumMs, int quietMs, int maximumMs) override {
    calls.push_back("idle " + std::to_string(minimumMs) + " " + std::to_string(quietMs) + " " +
                    std::to_string(maximumMs));
    return {{"reason", "idle"}, {"elapsed_ms", 180}, {"inflight", 0}};
  }
  json pageSummary(CDPBridge&) override {
    calls.push_back("summary");
    if (summaries.empty()) return {{"error", "CDP not connected"}};
    json next = summaries.front();
    if (summaries.size() > 1) summaries.pop_front();
    return next;
  }

  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  static std::string roleOf(CDPBridge& bridge) { return bridge.role.electronBundleID.value_or("chrome"); }
};

// Fills a bridge's last page scan for the life of a test.
inline void fillPage(CDPBridge& bridge, const std::vector<std::string>& tools, const std::string& url = "") {
  bridge.pageScans().withState([&](PageScans::State& s) {
    s.toolMap.clear();
    int id = 0;
    for (auto& name : tools) s.toolMap[name] = {++id, "click", name};
  });
  bridge.withState([&](CDPBridge::State& s) { s.pageUrl = url; });
}

// One axis per keyword the text holds, at the engine's width: texts that
// share a keyword are close.
inline Embedding keywordVector(const std::string& text) {
  static const char* const keywords[] = {"save", "share", "search", "state", "cart"};
  Embedding v(EmbeddingEngine::dims, 0.0f);
  float held = 0;
  for (size_t i = 0; i < std::size(keywords); ++i)
    if (text.find(keywords[i]) != std::string::npos) v[i] = 1.0f, held += 1.0f;
  if (held > 0)
    for (auto& x : v) x /= std::sqrt(held);
  return v;
}

class FoundToolsTest : public ::testing::Test {
 protected:
  FoundToolsTest() {
    workspace->addRunning({303, "Notes", "org.example.Notes", platform::ActivationPolicy::regular, {}});
  }
  ~FoundToolsTest() override {
    fillPage(*CDPBridge::shared(), {});
    CDPRegistry::shared().remove(kElectronApp);
  }

  void attachNotes() { ASSERT_EQ(session.startSession(std::nullopt, "org.example.Notes", true)["app"], "Notes"); }

  // The active Electron application's bridge, which CDPBridge::current() then answers.
  CDPBridge& activateElectron() {
    auto bridge = CDPRegistry::shared().bridgeFor(kElectronApp);
    CDPRegistry::shared().setActive(kElectronApp);
    return *bridge;
  }

  static constexpr const char* kElectronApp = "org.example.Chat";

  vexa::testing::ScopedTempHome home;
  vexa::testing::FakeTree tree{
      platform::fake::FakeAccessibility::fromFixture(vexa::testing::sourceDir() + "/assist/testdata/notes_app.json")};
  std::shared_ptr<platform::fake::FakeWorkspace> workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::Workspace> workspaceBackend{workspace};
  SessionManager session;
  std::unique_ptr<EmbeddingEngine> engine = std::make_unique<EmbeddingEngine>(keywordVector);
  RecordingPage page;
  SimulatedClock time;
  SuggestNext suggest{{*engine, session, page, time.clock()}};
};

}  // namespace vexa::testing
