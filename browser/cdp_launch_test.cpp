/*
 * Exercises launching, reattaching and relaunching through CDPBridge sessions, checking the JSON
 * answers, the tab store's rows and the log. A launch without a url answers "launched" or
 * "reattached", while one with a url ends in a navigation and answers "navigated". Sessions in a
 * test share one tab store, which is how a later browser learns of the tabs an earlier one had.
 * The last test swaps in a scripted browser to reach outcomes such as the profile picker or a tab
 * that cannot be connected.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "base/log_capture.h"
#include "base/paths.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "base/user_defaults.h"
#include "browser/cdp_bridge.h"
#include "browser/process_table.h"
#include "browser/testing/fake_browsers.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/slow_start.h"
#include "platform/human_gate.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Members are destroyed in reverse order, so the sessions go first, then the page server and the
// log capture, and the temporary home last.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both pages have the same origin, so a tab left at one can be reused for a visit to the
    // other.
    pages.addRoute("/one", "text/html", "<title>One</title>");
    pages.addRoute("/two", "text/html", "<title>Two</title>");
  }
  void TearDown() override {
    // Runs even when an ASSERT ended the test early, so no session's browser is left up.
    for (auto& s : sessions) s->launcher().terminate();
  }
  std::shared_ptr<CDPBridge> newSession() {
    sessions.push_back(std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared()));
    return sessions.back();
  }
  // Stops the session's browser and waits until the profile is free again.
  static void stopBrowser(CDPBridge& session) {
    // The pid is read before terminate because the wait needs it afterwards. The wait lasts at
    // most 250 × 20 ms = 5 s, and is skipped when there is no pid.
    auto pid = session.chromePid();
    session.launcher().terminate();
    for (int i = 0; pid && i < 250 && process_table::exists(*pid); ++i) std::this_thread::sleep_for(20ms);
  }
  std::optional<TabStore::Row> row(const std::string& targetId) {
    // Rows are filed under the port, and the pipe browser's port is 0.
    for (const auto& r : TabStore::shared().listTabs(0))
      if (r.targetId == targetId) return r;
    return std::nullopt;
  }

  testing::ScopedTempHome home;
  testing::LogCapture log;
  testing::FixtureHttpServer pages;
  std::vector<std::shared_ptr<CDPBridge>> sessions;
};

TEST_F(LaunchTest, LaunchesThenAnswersAlreadyRunningThenNavigates) {
  auto session = newSession();
  json launched = testing::launchAllowingSlowStart(*session);
  ASSERT_EQ(launched.value("status", ""), "launched") << launched.dump();
  std::string tab = launched["target_id"];
  EXPECT_EQ(launched["port"], 0) << "the automation browser has a pipe, no port";
  EXPECT_EQ(launched["transport"], "cdp");
  EXPECT_TRUE(launched.contains("url") && launched.contains("title"));
  // The folder takes the first eight characters of the target id of the launch that set it.
  EXPECT_TRUE(fs::is_directory(base::supportDir() / "downloads" / tab.substr(0, 8)));
  EXPECT_TRUE(row(tab) && row(tab)->occupied);
  EXPECT_TRUE(log.contains("[cdp-bridge] CDP spawned, claimed initial tab " + tab + " on port 0"));

  EXPECT_EQ(session->tabs().launch(), json({{"status", "already_running"}, {"port", 0}}));
  // A connected session answers before the launcher is reached, so the reset flag has no effect
  // here.
  EXPECT_EQ(session->tabs().launch(std::nullopt, /*resetProfile=*/true),
            json({{"status", "already_running"}, {"port", 0}}));
  // With a url the connected session navigates its current tab, hence the unchanged target id.
  json navigated = session->tabs().launch(pages.url("/one"));
  EXPECT_EQ(navigated["status"], "navigated") << navigated.dump();
  EXPECT_EQ(navigated["target_id"], tab);
  EXPECT_EQ(navigated["title"], "One");
}

// Covers a browser that is still up while the session's own tab is gone, so the launch must pick a
// remembered tab or create one.
TEST_F(LaunchTest, AStaleAttachmentReattachesToARestoredTabAndNavigatesIt) {
  auto session = newSession();
  std::string first = testing::launchAllowingSlowStart(*session, pages.url("/one"))["target_id"];
  std::string second = session->tabs().navigateAndSummarize(pages.url("/two"), true)["target_id"];
  ASSERT_FALSE(second.empty());
  fs::path downloads = *session->downloads().directory();

  // The user closes the current tab; the first one stays released in the store.
  TabStore::shared().release(first);
  session->launcher().browser()->send("Target.closeTarget", json{{"targetId", second}});
  // Waits up to 2 s for the target list to drop the tab. While it is still listed the session
  // counts as connected, and launch would not reattach.
  for (int i = 0; i < 100 && session->tabs().isOwnedTabAlive(second); ++i) std::this_thread::sleep_for(20ms);

  // The free row of the origin is the first tab, still at /one. As that differs from the requested
  // /two, launch navigates it and answers "navigated" instead of "reattached".
  json again = session->tabs().launch(pages.url("/two"));
  EXPECT_EQ(again["status"], "navigated") << again.dump();
  EXPECT_EQ(again["target_id"], first) << "the released tab of the origin is restored";
  EXPECT_EQ(again["title"], "Two") << "and shows the page asked for";
  EXPECT_TRUE(log.contains("[cdp-bridge] Reusing owned tab " + first));
  EXPECT_TRUE(log.contains("[cdp-bridge] CDP reattached, created owned tab " + first + " on port 0"));
  EXPECT_EQ(session->downloads().directory(), downloads)
      << "a later launch keeps the folder";

  // Without a url, a stale attachment reattaches where the tab stands.
  session->launcher().browser()->send("Target.closeTarget", json{{"targetId", first}});
  for (int i = 0; i < 100 && session->tabs().isOwnedTabAlive(first); ++i) std::this_thread::sleep_for(20ms);
  // Without a url only a blank remembered tab qualifies, and the closed one was last at /two, so a
  // new about:blank tab is created.
  json bare = session->tabs().launch();
  EXPECT_EQ(bare["status"], "reattached") << bare.dump();
  EXPECT_NE(bare["target_id"], first);
  EXPECT_TRUE(session->withState([](CDPBridge::State& s) { return s.ownedTargetIds; }).contains(first))
      << "every remembered tab counts as owned";
}

// Killed, the browser's process is gone from the process list well before
// its pipe closes and it can be reaped: a launch asked for then starts a
// new browser rather than driving the one that is going.
TEST_F(LaunchTest, ABrowserThatDiedIsLaunchedAnewAtOnce) {
  auto session = newSession();
  ASSERT_EQ(testing::launchAllowingSlowStart(*session)["status"], "launched");
  // Each round kills the browser the round before started, giving the timing several chances to go
  // wrong.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto pid = session->chromePid();
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    // Polls every millisecond so that the launch follows as closely as possible on the process
    // leaving the list.
    for (int i = 0; i < 5000 && process_table::arguments(*pid); ++i) std::this_thread::sleep_for(1ms);
    json relaunched = session->tabs().launch();
    EXPECT_EQ(relaunched.value("status", ""), "launched") << relaunched.dump();
    EXPECT_NE(session->chromePid(), pid);
  }
}

TEST_F(LaunchTest, ANewBrowserReopensTheTabsItsPredecessorOwned) {
  auto earlier = newSession();
  std::string first = testing::launchAllowingSlowStart(*earlier, pages.url("/one"))["target_id"];
  pages.addRoute("/three", "text/html", "<title>Three</title>");
  // Opens a second tab, so the earlier browser leaves two rows behind: /one and /three.
  earlier->tabs().navigateAndSummarize(pages.url("/three"), true);
  stopBrowser(*earlier);
  for (const auto& r : TabStore::shared().listTabs(0)) TabStore::shared().release(r.targetId);

  auto later = newSession();
  // Both rows share the origin, but the exact page wins, so the /one row passes to the first tab.
  // Its id is then live and is skipped on restoring, leaving only /three to reopen.
  json launched = testing::launchAllowingSlowStart(*later, pages.url("/one"));
  ASSERT_EQ(launched["status"], "navigated") << launched.dump();
  std::string tab = launched["target_id"];
  EXPECT_NE(tab, first) << "a new process has new ids";
  auto rows = TabStore::shared().listTabs(0);
  auto live = later->tabs().liveTargetIds();
  for (const auto& r : rows) EXPECT_TRUE(live.contains(r.targetId)) << "no row of the dead browser is left: " << r.url;
  std::set<std::string> urls;
  for (const auto& r : rows) urls.insert(r.url);
  EXPECT_TRUE(urls.contains(pages.url("/three")) && urls.contains(pages.url("/one")));
  // The launch's page loads in the browser's first tab, which takes over the
  // remembered tab of that page: it is not reopened beside it.
  std::vector<std::string> pageUrls;
  for (const auto& target : later->launcher().targets())
    if (target.value("type", "") == "page") pageUrls.push_back(target.value("url", ""));
  EXPECT_EQ(pageUrls.size(), 2u) << "the first tab and the reopened /three: " << json(pageUrls).dump();
  EXPECT_TRUE(log.contains("[cdp-bridge] CDP spawned, claimed initial tab " + tab + " on port 0"))
      << "the session stays in the first tab";
  // That message belongs to the path that moves the session into another tab, which a fresh launch
  // avoids by navigating its first tab directly.
  EXPECT_FALSE(log.contains("Switched to reused owned tab"));
  // Remembered tabs are reopened with the background flag, so the first tab must still be the one
  // shown.
  EXPECT_EQ(later->agentWorld().evaluateExpression("document.visibilityState"), json("visible"));
}

TEST_F(LaunchTest, TheUserChromeRuleRefusesOnlyWhenSetAndNoUserChromeRuns) {
  struct Case {
    const char* name;
    bool required;
    bool userChrome;
    bool launches;
  } cases[] = {
      {"rule off", false, false, true},
      {"rule on, no user Chrome", true, false, false},
      {"rule on, user Chrome running", true, true, true},
  };
  for (const auto& c : cases) {
    base::UserDefaults::standard().set("vexa_require_user_chrome", c.required);
    // A new session per case is needed, since a connected one would answer "already_running"
    // without consulting the rule.
    auto session = newSession();
    session->tabs().setUserChromeProbe([&] { return c.userChrome; });
    json result = testing::launchAllowingSlowStart(*session);
    if (c.launches) {
      EXPECT_EQ(result.value("status", ""), "launched") << c.name << result.dump();
    } else {
      // The refusal comes before the launcher is asked to start anything, so no browser may be
      // running afterwards.
      EXPECT_EQ(result, json({{"error",
                               "Please open Google Chrome first, then retry. Vexa runs a separate Chrome profile and "
                               "can't start while your main Chrome is closed."}}))
          << c.name;
      EXPECT_FALSE(session->isRunning()) << c.name;
    }
    stopBrowser(*session);
  }
}

// No probe is set here, so launch falls back on the real check for a user's browser, which has to
// notice the Chromium started below.
TEST_F(LaunchTest, TheRuleSeesAStandInUserChromium) {
  base::UserDefaults::standard().set("vexa_require_user_chrome", true);
  auto user = testing::HeadlessChromium::start();
  ASSERT_TRUE(user) << user.error();
  auto session = newSession();
  json result = testing::launchAllowingSlowStart(*session);
  EXPECT_EQ(result.value("status", ""), "launched") << result.dump();
}

TEST_F(LaunchTest, StandInBrowsersThatCannotBeDrivenAreHandledAsTheyShouldBe) {
  // Sessions keep a pointer to the gate, so it must outlive every launch in this test.
  HumanGate gate;
  testing::FakeBrowsers browsers;
  browsers.installCopy("chromium", fs::path(vexa::testing::testDataDir()) / "fake_pipe_browser.py");
  // A null result is the gate's own answer, checked against the gate below.
  struct Case {
    const char* mode;
    bool gated;
    json result;
    bool keepsRunning;
  } cases[] = {
      {"picker", true, nullptr, true},
      {"picker", false, {{"error", "The human gate is not available in this process"}}, true},
      {"no_page", true, {{"error", "Chrome spawned on port 0 but no page target found"}}, false},
      {"unreachable", true, {{"error", "Failed to connect CDP WebSocket to owned tab on port 0"}}, false},
  };
  json gateAnswer;
  for (const auto& c : cases) {
    ::setenv("VEXA_FAKE_BROWSER", c.mode, 1);
    auto session = newSession();
    if (c.gated) session->tabs().setHumanGate(gate);
    json result = session->tabs().launch();
    if (c.result.is_null())
      gateAnswer = result;
    else
      EXPECT_EQ(result, c.result) << c.mode;
    // At the picker the browser stays up for the user to choose a profile; the other two failures
    // terminate the browser they had just spawned.
    EXPECT_EQ(session->isRunning(), c.keepsRunning) << c.mode;
    stopBrowser(*session);
  }
  ::unsetenv("VEXA_FAKE_BROWSER");
  json waiting = gate.status();
  EXPECT_EQ(gateAnswer.value("status", ""), "awaiting_human") << gateAnswer;
  // The defaults differ on purpose: if both ids were missing, "" and "-" would still not match.
  EXPECT_EQ(gateAnswer.value("prompt_id", ""), waiting.value("prompt_id", "-"));
  // The id and the waiting time are not fixed values, so they are dropped before the exact
  // comparison.
  waiting.erase("prompt_id");
  waiting.erase("waiting_seconds");
  EXPECT_EQ(waiting,
            json({{"awaiting", true},
                  {"reason", "chrome_profile_picker"},
                  {"prompt",
                   "Vexa's Chrome is stuck on the profile picker. Click the 'Default' profile in the Chrome window, "
                   "then call `web resume` to continue."},
                  {"hint",
                   "Vexa paused instead of driving CDP against a browser with no loaded profile \u2014 that can crash "
                   "the Chrome process."},
                  {"url", "chrome://profile-picker/"}}));
  EXPECT_TRUE(log.contains("[cdp-bridge] Launched Chrome is on profile picker \u2014 requesting human gate"));
}

}  // namespace
}  // namespace vexa
