/*
 * Checks the session's tab operations from outside: the JSON they return, the session's current
 * tab, owned tabs and connection, and the claims in the shared tab store. One fixture drives a
 * real browser against local pages and covers listing, switching, closing, pinning and adopting.
 * The other talks to a scripted endpoint, for replies and failed connections that a real browser
 * does not give on demand. Tests on the real browser poll for tabs to appear or vanish, because
 * the target list can lag behind a command's answer.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/log_capture.h"
#include "base/process.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/chrome_profile.h"
#include "browser/process_table.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/ports.h"
#include "browser/testing/scripted_session.h"
#include "browser/testing/slow_start.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

using testing::occurrences;

// Returns a copy of the tab's row as it stands at the call, so a test has to ask again after each
// operation.
std::optional<TabStore::Row> row(const std::string& targetId, int port = 0) {
  for (const auto& r : TabStore::shared().listTabs(port))
    if (r.targetId == targetId) return r;
  return std::nullopt;
}

// The session's tabs on the automation browser the real launcher starts.
class TabsOnChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    // The titles differ so that a reported title shows which page was really read.
    pages.addRoute("/one", "text/html", "<title>One</title>");
    pages.addRoute("/two", "text/html", "<title>Two</title>");
  }
  // Ends the browser while the temporary home and the page server still exist.
  void TearDown() override { session->launcher().terminate(); }

  // An empty string stands for no current tab.
  std::string currentId() { return session->withState([](CDPBridge::State& s) { return s.currentTargetId; }).value_or(""); }
  std::set<std::string> owned() { return session->withState([](CDPBridge::State& s) { return s.ownedTargetIds; }); }
  std::shared_ptr<CDPClient> client() { return session->withState([](CDPBridge::State& s) { return s.client; }); }
  void waitUntilGone(const std::string& targetId) {
    // Waits up to 100 times 20 ms, two seconds, and does not fail by itself; the test checks the
    // outcome afterwards.
    for (int i = 0; i < 100 && session->tabs().isOwnedTabAlive(targetId); ++i) std::this_thread::sleep_for(20ms);
  }

  // Declared first and so destroyed last: the session and the log are gone before the temporary
  // home is.
  testing::ScopedTempHome home;
  testing::LogCapture log;
  testing::FixtureHttpServer pages;
  std::shared_ptr<CDPBridge> session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
};

// Walks one session through two tabs: open the second, list both, go back to the first, close the
// second by pattern, then close the first as the current tab. Each step relies on the state left
// by the one before it.
TEST_F(TabsOnChromium, ListSwitchNewTabAndCloseMoveTheSessionBetweenItsTabs) {
  // Before a launch, listing and switching report an error and start nothing, unlike pinning in
  // the next test.
  EXPECT_EQ(session->tabs().listTargets(), json({{"error", "CDP Chrome not running"}}));
  EXPECT_EQ(session->tabs().switchTarget("T"), json({{"error", "CDP Chrome not running"}}));

  json launched = testing::launchAllowingSlowStart(*session, pages.url("/one"));
  ASSERT_EQ(launched.value("status", ""), "navigated") << launched.dump();
  // The ID is kept because the session leaves this tab and has to find it again later.
  std::string first = launched["target_id"];

  json opened = session->tabs().newTab(pages.url("/two"));
  ASSERT_EQ(opened.value("status", ""), "switched") << opened.dump();
  EXPECT_FALSE(opened.contains("target_id")) << "a switch names its tab \"target\"";
  std::string second = opened["target"];
  EXPECT_EQ(currentId(), second);

  json listed = session->tabs().listTargets();
  std::set<std::string> ids;
  for (const auto& t : listed["targets"]) {
    // Exactly an ID, a title and an address; the browser's other fields, such as the debugger
    // address, must not get through.
    EXPECT_EQ(t.size(), 3u) << t.dump();
    ids.insert(t.value("id", ""));
  }
  EXPECT_EQ(listed["count"], listed["targets"].size());
  // Membership is checked rather than equality, so a further tab of the browser's own would not
  // fail the test.
  EXPECT_TRUE(ids.contains(first) && ids.contains(second)) << listed.dump();

  EXPECT_EQ(session->tabs().switchTarget(first),
            json({{"status", "switched"}, {"target", first}, {"url", pages.url("/one")}, {"title", "One"}}));
  EXPECT_EQ(currentId(), first);
  // Going back to the first tab does not give up the second: both remain owned until they are
  // closed.
  EXPECT_EQ(owned(), (std::set<std::string>{first, second}));
  EXPECT_EQ(session->tabs().switchTarget("NO-SUCH-TAB"), json({{"error", "Target not found: NO-SUCH-TAB"}}));

  // A pattern in another case closes a tab that is not current: the session stays where it is.
  auto connection = client();
  EXPECT_EQ(session->tabs().closeTab(std::nullopt, "/TWO"), json({{"status", "closed"}, {"target_id", second}}));
  // The browser answers the close before the tab has left its target list.
  waitUntilGone(second);
  EXPECT_FALSE(session->tabs().isOwnedTabAlive(second));
  EXPECT_EQ(currentId(), first);
  EXPECT_EQ(owned(), (std::set<std::string>{first}));
  // The pointers are compared, so a reconnection to the same tab would fail here.
  EXPECT_EQ(client(), connection);
  EXPECT_TRUE(connection->isConnected());
  // The message repeats the pattern as it was given, although the comparison is made in lower
  // case.
  EXPECT_EQ(session->tabs().closeTab(std::nullopt, "/Nowhere"),
            json({{"error", "no tab matched url_pattern '/Nowhere'"}}));

  // An empty id falls back to the current tab.
  EXPECT_EQ(session->tabs().closeTab("", std::nullopt), json({{"status", "closed"}, {"target_id", first}}));
  // Closing the current tab leaves the session without one and without owned tabs.
  EXPECT_EQ(currentId(), "");
  EXPECT_TRUE(owned().empty());
}

// Pins the session to three kinds of tab in turn: one it has left, the one it is already on, and
// one it never opened. After each real move the store must show the new tab occupied and the old
// one free.
TEST_F(TabsOnChromium, PinningMovesTheClaimAndAnswersAlreadyAttachedWithoutReconnecting) {
  // With the browser down a pin launches it first.
  EXPECT_EQ(session->tabs().attachToTarget("GONE"),
            json({{"error", "target_id GONE not found among live Chrome targets"}}));
  // The pin failed, yet the browser it launched stays up and the session already has a tab there.
  ASSERT_TRUE(session->isRunning());
  std::string launchTab = currentId();
  ASSERT_FALSE(launchTab.empty());
  // The launch tab now shows /two, and the next call opens /one in another tab. The address
  // reported by the pin therefore tells which tab was reached.
  session->tabs().navigateAndSummarize(pages.url("/two"));
  std::string other = session->tabs().navigateAndSummarize(pages.url("/one"), true).value("target_id", "");
  ASSERT_EQ(currentId(), other);

  json pinned = session->tabs().attachToTarget(launchTab);
  EXPECT_EQ(pinned, json({{"status", "attached"},
                          {"target_id", launchTab},
                          {"url", pages.url("/two")},
                          {"title", "Two"},
                          {"transport", "cdp"}}));
  EXPECT_EQ(currentId(), launchTab);
  // Both rows must exist before the checks below dereference them.
  ASSERT_TRUE(row(launchTab) && row(other));
  EXPECT_TRUE(row(launchTab)->occupied);
  EXPECT_EQ(row(launchTab)->url, pages.url("/two"));
  EXPECT_FALSE(row(other)->occupied) << "the tab the pin left is released";

  auto connection = client();
  EXPECT_EQ(session->tabs().attachToTarget(launchTab),
            json({{"status", "already_attached"}, {"target_id", launchTab}}));
  EXPECT_EQ(client(), connection) << "no new connection for the tab already pinned";
  // The message is logged only after a new connection, so the second pin must not have added
  // another.
  EXPECT_EQ(occurrences(log.text(), "Pinned to existing target " + launchTab + " via attachToExistingTarget"), 1u);

  // A tab the session never opened becomes one of its own.
  std::string foreign =
      session->launcher().browser()->send("Target.createTarget", json{{"url", pages.url("/one")}}).value("targetId", "");
  // The tab was made on the launcher's browser connection and not by newTab, so the test has to
  // wait for it itself, for up to one second.
  for (int i = 0; i < 50 && !session->tabs().isOwnedTabAlive(foreign); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(session->tabs().attachToTarget(foreign).value("status", ""), "attached");
  // Pinning is enough to make the tab the session's own, and the claim moves along with it.
  EXPECT_TRUE(owned().contains(foreign));
  EXPECT_TRUE(row(foreign) && row(foreign)->occupied);
  EXPECT_FALSE(row(launchTab)->occupied);
}

// Adoption looks for an automation browser of this user on a range of ports.
TEST_F(TabsOnChromium, AdoptionTakesOnlyABrowserOnVexasProfiles) {
  // The first port stays empty, the second gets a browser on a foreign profile and the third one
  // on a profile of the session's kind. The search has to get past the first two.
  uint16_t base = testing::freePortRange(3);
  session->tabs().setAdoptionPorts(base, 3);
  auto foreign = testing::HeadlessChromium::start({.port = static_cast<uint16_t>(base + 1)});
  ASSERT_TRUE(foreign) << foreign.error();
  // A browser does answer in the range, but the reply is the same as if there were none.
  EXPECT_EQ(session->tabs().adoptTarget("about:blank"),
            json({{"error", "No CDP Chrome running. Start one with `web { action: \"start\", url }` first."}}));
  // Shows that the foreign browser was found and passed over, not merely missed.
  EXPECT_TRUE(log.contains("Skipping CDP port " + std::to_string(base + 1)));

  auto ours = testing::HeadlessChromium::start(
      {.userDataDir = std::filesystem::path(chrome_profile::profilesRoot()) / "by-hand", .port = static_cast<uint16_t>(base + 2)});
  ASSERT_TRUE(ours) << ours.error();
  json unmatched = session->tabs().adoptTarget("Nowhere");
  // The port in the message proves which browser was taken: base + 2, the one under the profiles
  // root.
  EXPECT_EQ(unmatched["error"], "No page target matching 'Nowhere' on port " + std::to_string(base + 2));
  ASSERT_EQ(unmatched["targets"].size(), 1u) << unmatched.dump();
  EXPECT_EQ(unmatched["targets"][0]["url"], "about:blank");
  // The failed match still leaves the browser adopted.
  EXPECT_EQ(session->chromePid(), ours->pid());

  // The browser counts as running by now, so this call goes straight to matching, here in mixed
  // case.
  json adopted = session->tabs().adoptTarget("ABOUT:Blank");
  EXPECT_EQ(adopted.value("status", ""), "adopted") << adopted.dump();
  EXPECT_EQ(adopted["port"], base + 2);
  // The tab is named by the same ID that the failed attempt listed for the caller.
  EXPECT_EQ(adopted["target"], unmatched["targets"][0]["id"]);
  EXPECT_EQ(currentId(), adopted["target"]);
}

// What a real browser cannot be made to answer.
class TabsOnScriptedEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    // A harmless live process supplies the process ID that the launcher is given for the scripted
    // endpoint. It would run for a minute, but the teardown ends it sooner.
    auto stand = base::Subprocess::start({"/bin/sleep", "60"});
    ASSERT_TRUE(stand);
    holder.emplace(std::move(*stand));
  }
  void TearDown() override { holder->terminate(1s); }

  testing::ScopedTempHome home;
  testing::ScriptedSession scripted;
  std::optional<base::Subprocess> holder;  // stands in for the endpoint's process
};

// Replaces the browser's answers one by one and checks which of them closeTab and newTab interpret
// and which they pass on. The scripted session is connected but has no current tab.
TEST_F(TabsOnScriptedEndpoint, CloseAndNewTabTakeTheBrowsersReplyAsItComes) {
  // Each case pairs the browser's raw reply with the result expected from closeTab. The first two
  // count as closed, the last two come back to the caller; the nested error message arrives as
  // plain text.
  struct Case {
    const char* name;
    json reply;
    json result;
  } cases[] = {
      {"success", {{"success", true}}, {{"status", "closed"}, {"target_id", "T1"}}},
      {"neither success nor error", json::object(), {{"status", "closed"}, {"target_id", "T1"}}},
      {"refused", {{"success", false}}, {{"success", false}}},
      {"failed", {{"error", {{"message", "No target with given id found"}}}},
       {{"error", "No target with given id found"}}},
  };
  for (const auto& c : cases) {
    scripted.answer("Target.closeTarget", c.reply);
    EXPECT_EQ(scripted.session->tabs().closeTab("T1", std::nullopt), c.result) << c.name;
  }
  // With no ID, no pattern and no current tab there is nothing to close, and no command is sent.
  EXPECT_EQ(scripted.session->tabs().closeTab(std::nullopt, std::nullopt),
            json({{"error", "closeTab requires 'target_id' or 'url_pattern' (no current tab)"}}));

  scripted.answer("Target.createTarget", json::object());
  // An empty address and a missing one both get the same reply here; the difference shows only in
  // the commands checked below.
  EXPECT_EQ(scripted.session->tabs().newTab(""), json::object()) << "a reply without a targetId comes back as it is";
  EXPECT_EQ(scripted.session->tabs().newTab(std::nullopt), json::object());
  std::vector<json> asked;
  for (const auto& c : scripted.server.receivedCommands())
    if (c.value("method", "") == "Target.createTarget") asked.push_back(c["params"]);
  // An empty address is sent as it is, and only a missing one becomes "about:blank".
  EXPECT_EQ(asked, (std::vector<json>{{{"url", ""}}, {{"url", "about:blank"}}}));

  // The session still holds the client object, so this covers the check for a live connection and
  // not the one for a missing client.
  scripted.client->disconnect();
  EXPECT_EQ(scripted.session->tabs().newTab("about:blank"), json({{"error", "CDP not connected"}}));
  EXPECT_EQ(scripted.session->tabs().closeTab("T1", std::nullopt), json({{"error", "CDP not connected"}}));
}

// Lets a switch and a pin fail at the connection itself and checks that the session keeps its
// connection, its tab and its claim.
TEST_F(TabsOnScriptedEndpoint, AFailedConnectionLeavesTheSessionOnItsTab) {
  auto& server = scripted.server;
  // Both tabs are listed with a working address, so BROKEN passes the lookup and the failure comes
  // only when the connection is made.
  server.setTargets([&server] {
    json list = json::array();
    for (const char* id : {"FAKE", "BROKEN"})
      list.push_back({{"id", id}, {"type", "page"}, {"url", "about:blank"}, {"webSocketDebuggerUrl", server.webSocketURL()}});
    return list;
  });
  auto& session = *scripted.session;
  // Makes the launcher regard the scripted server as its running browser; otherwise the switch
  // would stop at "CDP Chrome not running" and the pin would launch one.
  session.launcher().adoptReattached(server.port(), holder->pid());
  // Puts the session on FAKE by hand, without a connection step, so there is a tab and a claim
  // that could be lost.
  session.withState([](CDPBridge::State& s) {
    s.currentTargetId = "FAKE";
    s.ownedTargetIds = {"FAKE"};
  });
  TabStore::shared().claim("FAKE", server.port(), "about:blank", "about:blank", "");

  // Every new connection is hung up on; the session's own sends nothing meanwhile.
  server.setHandler([](testing::FakeDevToolsServer::Peer& peer, const json&) { peer.close(1011); });
  EXPECT_EQ(session.tabs().switchTarget("BROKEN"), json({{"error", "Failed to connect to target"}}));
  EXPECT_EQ(session.tabs().attachToTarget("BROKEN"),
            json({{"error", "failed to connect CDP WebSocket to target BROKEN"}}));
  // Normal answers return before the old connection is used below; with the previous handler its
  // first command would close it as well.
  server.setHandler([](testing::FakeDevToolsServer::Peer& peer, const json& command) {
    peer.reply(command["id"], json::object());
  });

  // The connection and the tab are read in one state access, so they are compared as a pair that
  // belongs together.
  auto [client, current] = session.withState([](CDPBridge::State& s) { return std::pair(s.client, s.currentTargetId); });
  EXPECT_EQ(client, scripted.client);
  EXPECT_EQ(current, "FAKE");
  EXPECT_FALSE(client->send("Runtime.enable").contains("error")) << "the old connection still works";
  EXPECT_TRUE(row("FAKE", server.port())->occupied) << "the tab the failed pin would have left is still claimed";
}

}  // namespace
}  // namespace vexa
