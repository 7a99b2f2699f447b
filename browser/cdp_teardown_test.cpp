/*
 * Takes one session on a real Chromium through its whole teardown: it fills the client, tab,
 * dialog and emulation state, disconnects, launches again and shuts down. The order matters, since
 * the second launch can only reattach to the browser and the tab row that the disconnect left
 * behind. The process id read at the start is compared after each step to tell a surviving browser
 * from a new one.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/log_capture.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/process_table.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/slow_start.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// Returns a copy of the stored row as it is at the call, or nullopt when no row has this target,
// so a change is only seen by looking it up again.
std::optional<TabStore::Row> row(const std::string& targetId) {
  for (const auto& r : TabStore::shared().listTabs(0))
    if (r.targetId == targetId) return r;
  return std::nullopt;
}

class TeardownOnChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    pages.addRoute("/one", "text/html", "<title>One</title>");
    pages.addRoute("/two", "text/html", "<title>Two</title>");
  }
  // Also runs after a failed ASSERT, so a test that stops halfway leaves no browser behind.
  void TearDown() override { session->launcher().terminate(); }

  testing::ScopedTempHome home;
  testing::LogCapture log;
  testing::FixtureHttpServer pages;
  // Declared last and so released first, while the temporary home, the log capture and the page
  // server still exist.
  std::shared_ptr<CDPBridge> session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
};

TEST_F(TeardownOnChromium, DisconnectLeavesTheBrowserForTheNextLaunchAndShutdownStopsIt) {
  const json disconnected = {{"status", "disconnected"}, {"chrome_left_running", true}};
  const json stopped = {{"status", "shutdown"}, {"chrome_terminated", true}};
  // Both calls must also work on an untouched session, where the client is null and there is no
  // current tab to release.
  EXPECT_EQ(session->disconnect(), disconnected) << "with no client and no tab";
  EXPECT_EQ(session->shutdown(), stopped) << "with no browser";

  std::string first = testing::launchAllowingSlowStart(*session, pages.url("/one")).value("target_id", "");
  std::string second = session->tabs().navigateAndSummarize(pages.url("/two"), true).value("target_id", "");
  ASSERT_FALSE(first.empty() || second.empty());
  auto pid = session->chromePid();
  // The test pages open no dialog, so one is planted on the second tab for the disconnect to
  // forget. The watches are copied out because their connections are checked after the session has
  // let go of them.
  auto watches = session->dialogs().withState([&](JavaScriptDialogs::State& s) {
    s.openDialogs[second] = {.record = json{{"type", "confirm"}}};
    return s.watches;
  });
  ASSERT_EQ(watches.size(), 2u) << "each tab the session took has its dialog watch";
  // Each field gets a value other than the one expected after the disconnect, so an untouched
  // field would fail the checks below.
  session->emulation().withState([](EmulationControls::State& s) {
    s.emulationActive = true;
    s.blockPatterns = {"*.png"};
    s.allowPatterns = {"*.css"};
    s.headers = {{"X-Test", "1"}};
    s.interceptEnabled = true;
  });
  // A handle of the test's own, since the session's pointer is null after the disconnect.
  auto client = session->withState([](CDPBridge::State& s) { return s.client; });

  EXPECT_EQ(session->disconnect(), disconnected);
  EXPECT_FALSE(client->isConnected());
  session->withState([](CDPBridge::State& s) {
    EXPECT_FALSE(s.client || s.currentTargetId);
    EXPECT_TRUE(s.ownedTargetIds.empty());
    EXPECT_EQ(s.pageUrl, "");
  });
  EXPECT_FALSE(session->dialogs().pending()) << "the dialog went with the tab";
  for (const auto& [tab, watch] : watches) EXPECT_FALSE(watch->isConnected()) << tab << ": no watch outlives the session";
  EXPECT_FALSE(session->downloads().directory());
  session->emulation().withState([](EmulationControls::State& s) {
    EXPECT_TRUE(s.blockPatterns.empty() && s.allowPatterns.empty() && s.headers.empty());
    EXPECT_FALSE(s.emulationActive || s.interceptEnabled);
  });
  EXPECT_FALSE(row(second)->occupied) << "the current tab is released";
  EXPECT_TRUE(row(first)->occupied) << "the session's other tab keeps its claim";
  EXPECT_TRUE(log.contains("[cdp-bridge] CDP client disconnected (Chrome left running for reattach)"));
  EXPECT_EQ(session->chromePid(), pid) << "the browser is left running";

  // Both pages come from one server, but the first tab is still claimed, so the launch has to land
  // on the tab released above.
  json again = session->tabs().launch(pages.url("/two"));
  EXPECT_EQ(again.value("target_id", ""), second) << again.dump();
  EXPECT_EQ(session->chromePid(), pid) << "the next launch reattaches to it";

  EXPECT_EQ(session->shutdown(), stopped);
  EXPECT_FALSE(session->isRunning());
  // The process may outlast the shutdown call briefly: 150 rounds of 20 ms allow it 3 seconds to
  // leave the process table.
  for (int i = 0; i < 150 && process_table::exists(*pid); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(process_table::exists(*pid));
  EXPECT_TRUE(log.contains("[cdp-bridge] CDP sidecar fully shut down (process terminated)"));
  EXPECT_FALSE(session->withState([](CDPBridge::State& s) { return s.client; }));
}

}  // namespace
}  // namespace vexa
