/*
 * Exercises how a CDPBridge session chooses a tab for a URL, drives it there and reports the
 * result. One fixture launches a real headless browser against two loopback HTTP servers. The
 * other attaches the session to a scripted DevTools server, so the test decides which events,
 * replies and tab listings arrive, and when. Navigation goes through session->tabs(), and the
 * checks then compare the returned JSON with the session state read inside withState and with the
 * rows of the shared TabStore. Steps within a test build on the tab that the step before left
 * current, so their order matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "base/log_capture.h"
#include "base/process.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/fake_devtools_server.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/ports.h"
#include "browser/testing/scripted_session.h"
#include "browser/testing/slow_start.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A session on Vexa's own headless Chromium, launched over the pipe on a
// profile under a temporary home, with pages on two loopback origins.
class NavigationTest : public ::testing::Test {
 protected:
  // Both servers get the same three routes, so a siteA and a siteB URL with the same path differ
  // only in origin. The launch has to succeed before firstTab is read from its reply; a failed
  // ASSERT here makes gtest skip the test body.
  void SetUp() override {
    for (auto* pages : {&siteA, &siteB}) {
      pages->addRoute("/one", "text/html", "<title>One</title><p>one</p>");
      pages->addRoute("/two", "text/html", "<title>Two</title><p>two</p>");
      pages->addRoute("/missing", {.status = 404, .body = "<title>Not here</title>"});
    }
    json launched = testing::launchAllowingSlowStart(*session);
    ASSERT_EQ(launched.value("status", ""), "launched") << launched.dump();
    firstTab = launched["target_id"];
  }
  void TearDown() override { session->launcher().terminate(); }

  // Looks among the rows kept under port 0, where this pipe-launched browser's tabs are found, and
  // not under the 9222 handed to the constructor. The result is a snapshot, so the tests call this
  // again after each step instead of holding on to a row.
  std::optional<TabStore::Row> row(const std::string& targetId) {
    for (const auto& r : TabStore::shared().listTabs(0))
      if (r.targetId == targetId) return r;
    return std::nullopt;
  }
  // The set is copied out inside the withState callback, so it can be compared afterwards without
  // touching live session state.
  std::set<std::string> owned() { return session->withState([](CDPBridge::State& s) { return s.ownedTargetIds; }); }
  // Sends the command straight over the browser connection and bypasses session->tabs(), so the
  // tab does not enter ownedTargetIds. A reply without a targetId gives an empty string.
  std::string openForeignTab(const std::string& url) {
    return session->launcher().browser()->send("Target.createTarget", json{{"url", url}}).value("targetId", "");
  }
  // The reply to Target.closeTarget does not by itself show that the tab is gone, so this polls up
  // to 100 times, 20 ms apart. After about 2 seconds it returns without failing the test.
  void closeTab(const std::string& targetId) {
    session->launcher().browser()->send("Target.closeTarget", json{{"targetId", targetId}});
    for (int i = 0; i < 100 && session->tabs().isOwnedTabAlive(targetId); ++i) std::this_thread::sleep_for(20ms);
  }

  // Declared first, so the temporary home exists before the session is built and is removed only
  // after the session is destroyed.
  testing::ScopedTempHome home;
  testing::LogCapture log;
  testing::FixtureHttpServer siteA, siteB;
  std::shared_ptr<CDPBridge> session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  std::string firstTab;
};

// The current tab moves from firstTab to tabB, back to firstTab, to a foreign tab, to a third tab,
// and at last to a fresh one after the third is closed. Moving or dropping a step changes which
// branch the later ones reach.
TEST_F(NavigationTest, EachBranchMovesTheSessionAndItsTabRows) {
  // The owned current tab is navigated in place.
  json here = session->tabs().navigateAndSummarize(siteA.url("/one"));
  EXPECT_EQ(here["status"], "navigated");
  EXPECT_EQ(here["transport"], "cdp");
  EXPECT_EQ(here["target_id"], firstTab);
  EXPECT_EQ(here["url"], siteA.url("/one"));
  EXPECT_EQ(here["title"], "One");
  EXPECT_FALSE(here.contains("gate_detected") || here.contains("gate")) << here.dump();
  // row() gives nullopt for an unknown tab, so this has to stop the test before the lines below
  // dereference it.
  ASSERT_TRUE(row(firstTab));
  EXPECT_TRUE(row(firstTab)->occupied);
  EXPECT_EQ(row(firstTab)->origin, TabStore::origin(siteA.url("/")));

  // "new_tab" opens another owned tab even though the current one could go there.
  json opened = session->tabs().navigateAndSummarize(siteB.url("/one"), /*newTab=*/true);
  std::string tabB = opened.value("target_id", "");
  ASSERT_FALSE(tabB.empty()) << opened.dump();
  EXPECT_NE(tabB, firstTab);
  EXPECT_EQ(opened["url"], siteB.url("/one"));
  EXPECT_TRUE(row(firstTab)->occupied) << "a new tab leaves the previous one as it was";
  EXPECT_TRUE(owned().contains(firstTab) && owned().contains(tabB));
  EXPECT_TRUE(log.contains("[cdp-bridge] Created new owned tab " + tabB + " for navigate(" + siteB.url("/one") + ")"));

  // A released tab of the URL's origin is taken up again, and the tab left is released.
  TabStore::shared().release(firstTab);
  // The current tab sits on siteB, while the free row of firstTab was recorded for siteA's "/one".
  // The request is for siteA's "/two", so the match can rest only on the origin and not on the
  // full URL.
  json reused = session->tabs().navigateAndSummarize(siteA.url("/two"));
  EXPECT_EQ(reused["target_id"], firstTab) << reused.dump();
  EXPECT_EQ(reused["title"], "Two");
  EXPECT_TRUE(row(firstTab)->occupied);
  EXPECT_EQ(row(firstTab)->url, siteA.url("/two"));
  EXPECT_FALSE(row(tabB)->occupied);
  EXPECT_TRUE(log.contains("[cdp-bridge] Switched to reused owned tab " + firstTab));
  EXPECT_EQ(session->agentWorld().evaluateExpression("document.visibilityState"), json("visible"))
      << "the tab the session moves into is shown, so that it renders and takes input";

  // A current tab the session does not own is left alone.
  std::string foreign = openForeignTab("about:blank");
  // The session is moved onto the foreign tab by hand. The client has to be a real connection to
  // that target, which is why the result is asserted before it is dereferenced.
  auto foreignClient = session->launcher().connectToTarget(foreign);
  ASSERT_TRUE(foreignClient);
  // The client and the current target id change in one withState call, so nobody sees a connection
  // to one tab paired with the id of another. ownedTargetIds is left alone, and that is what makes
  // the tab foreign to the session.
  session->withState([&](CDPBridge::State& s) {
    s.client = *foreignClient;
    s.currentTargetId = foreign;
  });
  json fromForeign = session->tabs().navigateAndSummarize(siteA.url("/one"));
  std::string third = fromForeign.value("target_id", "");
  EXPECT_NE(third, foreign);
  EXPECT_NE(third, firstTab) << "the released row of the origin is the current tab's own and is not reused";
  EXPECT_FALSE(row(foreign)) << "a foreign tab gets no row";

  // A closed current tab is left for a new owned tab.
  closeTab(third);
  // An error reply without a target_id would also differ from the closed tab's id, so the title
  // check is what shows that a page was loaded.
  json afterClose = session->tabs().navigateAndSummarize(siteA.url("/two"));
  EXPECT_NE(afterClose.value("target_id", ""), third) << afterClose.dump();
  EXPECT_EQ(afterClose["title"], "Two");
}

// A row can outlive its tab. The two ways of picking a tab treat such a row differently: navigate
// passes over it, restoreOwnedTab removes it.
TEST_F(NavigationTest, AClosedTabsRowIsSkippedByNavigateAndDroppedByRestore) {
  session->tabs().navigateAndSummarize(siteA.url("/one"));
  std::string closed = openForeignTab(siteB.url("/one"));
  closeTab(closed);
  // The id belonged to a real tab that is now closed. Claiming and then releasing it leaves a free
  // row for siteB's origin, which looks like a candidate for reuse until the tab itself is
  // checked.
  TabStore::shared().claim(closed, 0, TabStore::origin(siteB.url("/")), siteB.url("/one"), "One");
  TabStore::shared().release(closed);

  json again = session->tabs().navigateAndSummarize(siteB.url("/two"));
  EXPECT_EQ(again["target_id"], firstTab) << "the owned current tab is used instead";
  EXPECT_TRUE(row(closed)) << "navigate leaves the row of a closed tab in place";

  // Claims and releases the row again, so that restoreOwnedTab starts from a known free row
  // whatever the navigation above did to it.
  TabStore::shared().claim(closed, 0, TabStore::origin(siteB.url("/")), siteB.url("/one"), "One");
  TabStore::shared().release(closed);
  EXPECT_FALSE(session->tabs().restoreOwnedTab(siteB.url("/one"), 0));
  EXPECT_FALSE(row(closed)) << "restoreOwnedTab drops it";
}

// A failed load still answers "navigated", because the tab did go to the URL; the failure is told
// by the gate entry. Each kind of failure is tried in the current tab and in a new one.
TEST_F(NavigationTest, FailedLoadsStillNavigateAndReportTheirGate) {
  // The refused cases depend on nothing listening on this port for as long as the test runs.
  uint16_t refused = testing::freePortRange(1);
  std::string refusedURL = "http://127.0.0.1:" + std::to_string(refused) + "/";
  struct Case {
    std::string url;
    bool newTab;  // a new tab loads its page only once the session listens to it
    const char* kind;
  } cases[] = {
      {refusedURL, false, "connection_error"},
      {siteA.url("/missing"), false, "http_error"},
      {refusedURL, true, "connection_error"},
      {siteA.url("/missing"), true, "http_error"},
  };
  // The cases share one session, so each starts with the previous failure behind it. The second,
  // for example, must answer "http_error" and not repeat the "connection_error" of the first.
  for (const auto& c : cases) {
    json result = session->tabs().navigateAndSummarize(c.url, c.newTab);
    EXPECT_EQ(result["status"], "navigated") << c.url;
    EXPECT_EQ(result.value("gate_detected", false), true) << result.dump();
    EXPECT_EQ(result["gate"].value("kind", ""), c.kind) << result.dump();
  }
}

// firstTab shows "/one" and the second tab "/two", both on siteA. "/two" has one exact match,
// "/elsewhere" has none and falls back to the origin, where either tab is a valid answer, and
// siteB has no tab at all.
TEST_F(NavigationTest, FindTargetPrefersTheExactPageThenItsOrigin) {
  session->tabs().navigateAndSummarize(siteA.url("/one"));
  std::string two = session->tabs().navigateAndSummarize(siteA.url("/two"), true)["target_id"];
  EXPECT_EQ(session->tabs().findTarget(siteA.url("/two")), two);
  auto sameOrigin = session->tabs().findTarget(siteA.url("/elsewhere"));
  ASSERT_TRUE(sameOrigin);
  EXPECT_TRUE(*sameOrigin == two || *sameOrigin == firstTab);
  EXPECT_FALSE(session->tabs().findTarget(siteB.url("/one")));
  EXPECT_TRUE(session->tabs().liveTargetIds().contains(two));
}

TEST(NavigateWithoutBrowser, RefusesAndChangesNothing) {
  testing::ScopedTempHome home;
  CDPBridge session(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  // This status and the input flag below are planted so that a reset on the refused path would
  // show up in the checks at the end.
  session.networkActivity().withState([](NetworkActivity::State& s) { s.mainDocStatus = 200; });
  session.input().withState([](TrustedInput::State& s) { s.userActivityPrimed = true; });
  EXPECT_EQ(session.tabs().navigateAndSummarize("https://a.test/"),
            json({{"error", "CDP Chrome not running \u2014 call cdp_launch first"}}));
  EXPECT_EQ(session.networkActivity().mainDocument().status, 200);
  EXPECT_TRUE(session.input().withState([](TrustedInput::State& s) { return s.userActivityPrimed; }));
}

// Runs waitForLoad against the real clock. Each case sends lifecycle events before the wait,
// during it, or not at all, and checks both the recorded outcome and the time taken.
TEST(LoadWait, OnlyEventsAfterItsStartEndIt) {
  struct Case {
    const char* name;
    const char* before;  // a lifecycle event of the previous page, sent before the wait
    std::vector<const char*> during;  // sent together 150 ms into the wait
    double seconds;
    const char* outcome;
    bool endsEarly;
  } cases[] = {
      {"an old networkIdle", "networkIdle", {}, 0.6, "timeout", false},
      {"a new networkIdle", nullptr, {"networkIdle"}, 5, "networkIdle", true},
      {"a load within a short wait", nullptr, {"load"}, 0.6, "load", true},
      {"a load within a long wait", nullptr, {"load"}, 15, "load", true},
      // A small page paints just after its load, before the next look at the events.
      {"a load the paints follow at once", nullptr, {"load", "firstPaint", "firstContentfulPaint"}, 5, "load", true},
  };
  for (const auto& c : cases) {
    testing::ScriptedSession scripted;
    // All the names go out in one emit call, so a load and the paints that follow it can reach the
    // session together.
    auto lifecycle = [&](const std::vector<const char*>& names) {
      std::vector<json> events;
      for (const char* name : names)
        events.push_back(testing::event("Page.lifecycleEvent", {{"name", name}, {"frameId", "F"}}));
      scripted.emit(events);
    };
    if (c.before) lifecycle({c.before});
    // Gives the earlier event time to arrive before the wait starts. If it came in later it would
    // count as a new networkIdle and end the wait that is expected to time out.
    std::this_thread::sleep_for(20ms);
    std::thread later;
    // waitForLoad blocks this thread, so the events have to come from another one. That thread
    // uses c and lifecycle by reference, and the join below keeps it from outliving them.
    if (!c.during.empty()) later = std::thread([&] {
      std::this_thread::sleep_for(150ms);
      lifecycle(c.during);
    });
    auto started = Clock::now();
    scripted.session->tabs().waitForLoad(c.seconds);
    auto waited = Clock::now() - started;
    if (later.joinable()) later.join();
    EXPECT_EQ(scripted.session->withState([](CDPBridge::State& s) { return s.lastLoadOutcome; }), c.outcome) << c.name;
    // For the 5 and 15 second waits, staying under 2 seconds shows that the event ended the wait.
    // For the 0.6 second wait a timeout would also fit this bound, so there the outcome "load" is
    // what tells them apart.
    if (c.endsEarly) EXPECT_LT(waited, 2s) << c.name;
    else EXPECT_GE(waited, std::chrono::duration<double>(c.seconds)) << c.name;
  }
  // With no client attached there is nothing to wait for: the call returns at once despite its 5
  // seconds and leaves the outcome empty instead of recording a timeout.
  CDPBridge unattached(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  auto started = Clock::now();
  unattached.tabs().waitForLoad(5);
  EXPECT_LT(Clock::now() - started, 100ms);
  EXPECT_EQ(unattached.withState([](CDPBridge::State& s) { return s.lastLoadOutcome; }), "");
}

// A number is not turned into text, and a reply that holds only an error gives no value instead of
// throwing.
TEST(EvaluatedString, OnlyAStringValueCounts) {
  EXPECT_EQ(evaluatedString(json::parse(R"({"result": {"type": "string", "value": "x"}})")), "x");
  EXPECT_FALSE(evaluatedString(json::parse(R"({"result": {"type": "number", "value": 3}})")));
  EXPECT_FALSE(evaluatedString(json::parse(R"({"error": "CDP command 'Runtime.evaluate' timed out"})")));
}

// An endpoint reached by port, scripted: its "/json" and its replies.
class ScriptedEndpointTest : public ::testing::Test {
 protected:
  // Builds a session that is already attached without launching a browser. A sleep process
  // supplies a live pid for the launcher to adopt together with the server's port. The client is
  // connected first and then installed along with the tab FAKE as both current and owned, which
  // lets navigate work in place.
  void SetUp() override {
    auto stand = base::Subprocess::start({"/bin/sleep", "60"});
    ASSERT_TRUE(stand);
    holder.emplace(std::move(*stand));
    // The list is built anew for each request, so a tab can turn up between two polls of "/json".
    server.setTargets([this] {
      json list = json::array();
      for (const auto& id : listed()) list.push_back(page(id));
      return list;
    });
    session->launcher().adoptReattached(server.port(), holder->pid());
    ASSERT_TRUE(client->connect(server.webSocketURL()));
    session->withState([this](CDPBridge::State& s) {
      s.client = client;
      s.currentTargetId = "FAKE";
      s.ownedTargetIds = {"FAKE"};
    });
    session->agentWorld().prepareConnection(client);
    // Several tests here let a load run into its timeout, so the waits are cut to half a second.
    session->tabs().setLoadWaits(0.5, 0.5);
  }
  void TearDown() override { holder->terminate(1s); }

  // Every id carries the same WebSocket address, so whichever tab the session connects to, the
  // same scripted handler answers.
  json page(const std::string& id) {
    return json{{"id", id}, {"type", "page"}, {"url", "about:blank"}, {"webSocketDebuggerUrl", server.webSocketURL()}};
  }
  // Counts each listing and adds the late tab only once the count has passed lateAfter. With
  // listings at 4 and lateAfter at 6, calls five and six leave it out and call seven, which raises
  // the count to 7, includes it.
  std::vector<std::string> listed() {
    std::lock_guard guard(lock);
    ++listings;
    std::vector<std::string> ids = {"FAKE"};
    if (lateTab && listings > lateAfter) ids.push_back(*lateTab);
    return ids;
  }
  // Counts the received commands whose params equal the given ones as a whole, so a command with
  // one extra field does not match.
  size_t commands(const std::string& method, const json& params) {
    size_t n = 0;
    for (const auto& c : server.receivedCommands()) n += c.value("method", "") == method && c.value("params", json()) == params;
    return n;
  }

  testing::ScopedTempHome home;
  testing::FakeDevToolsServer server;
  std::optional<base::Subprocess> holder;  // stands in for the endpoint's process
  std::shared_ptr<CDPBridge> session =
      std::make_shared<CDPBridge>(CDPBridge::Role::electron("test.app"), 9223, TabStore::shared());
  std::shared_ptr<CDPClient> client = std::make_shared<CDPClient>();
  std::mutex lock;
  int listings = 0;                   // guarded by lock
  std::optional<std::string> lateTab;  // guarded by lock
  int lateAfter = 0;                  // guarded by lock
};

// The test sends no lifecycle event after the navigation, so the wait runs its full half second.
// The answer is still "navigated", with the timeout told by the gate.
TEST_F(ScriptedEndpointTest, ALoadThatNeverEndsAnswersNavTimeout) {
  json result = session->tabs().navigateAndSummarize("http://slow.test/");
  EXPECT_EQ(result["status"], "navigated");
  EXPECT_EQ(result["target_id"], "FAKE");
  EXPECT_EQ(result["gate"].value("kind", ""), "nav_timeout") << result.dump();
  EXPECT_EQ(session->withState([](CDPBridge::State& s) { return s.lastLoadOutcome; }), "timeout");
  EXPECT_EQ(TabStore::shared().targetIds(server.port()), (std::set<std::string>{"FAKE"}))
      << "an endpoint's tabs are kept under its port";
}

// The navigation and the session's teardown share one lock: a disconnect
// asked for while the page loads lets the tab go only once the navigation
// has answered for it.
TEST_F(ScriptedEndpointTest, ADisconnectWaitsForTheNavigationUnderWay) {
  json result;
  std::thread navigation([&] { result = session->tabs().navigate("http://slow.test/", false); });
  // Waits up to about a second for the server to see Page.navigate, which places the disconnect
  // inside the load wait. Without this the disconnect could run first, and the navigation would
  // find no tab.
  for (int i = 0; i < 200 && commands("Page.navigate", {{"url", "http://slow.test/"}}) == 0; ++i)
    std::this_thread::sleep_for(5ms);
  // Has to be called before the join, while the other thread is still navigating. The result is
  // read only after the join, since that thread writes it.
  json disconnected = session->disconnect();
  navigation.join();
  EXPECT_EQ(disconnected["status"], "disconnected");
  EXPECT_EQ(result["status"], "navigated") << result.dump();
  EXPECT_EQ(result["target_id"], "FAKE") << "the tab was still the session's when the navigation answered";
  // The tab is gone from the state, yet the navigation's answer above still names FAKE; together
  // they show which of the two finished first.
  EXPECT_FALSE(session->withState([](CDPBridge::State& s) { return s.currentTargetId; }));
}

// The events a busy browser sends when a navigation of ours replaces one that
// has not finished: the replaced document request ends in net::ERR_ABORTED,
// after the page's address was read as still blank (a new tab) or while a
// late request of an earlier navigation was still on its way (the current tab).
TEST_F(ScriptedEndpointTest, OnlyTheDocumentOfTheNavigationIssuedLastSpeaksForThePage) {
  const std::string url = "http://page.test/";
  // The request id and the loader id are the same here. A loadingFailed event carries no loader
  // id, so the request id is what ties a failure to its navigation.
  auto document = [&](const char* loader) {
    return testing::event("Network.requestWillBeSent", {{"requestId", loader}, {"loaderId", loader},
                                                        {"type", "Document"}, {"frameId", "MAIN"},
                                                        {"request", {{"url", url}}}});
  };
  auto failed = [](const char* loader, const char* errorText) {
    return testing::event("Network.loadingFailed",
                          {{"requestId", loader}, {"type", "Document"}, {"errorText", errorText}});
  };
  auto response = [](const char* loader, int status) {
    return testing::event("Network.responseReceived", {{"requestId", loader}, {"loaderId", loader},
                                                       {"type", "Document"}, {"frameId", "MAIN"},
                                                       {"response", {{"status", status}}}});
  };
  auto lifecycle = [](const char* name, const char* loader) {
    return testing::event("Page.lifecycleEvent", {{"name", name}, {"frameId", "MAIN"}, {"loaderId", loader}});
  };
  struct Navigation {
    std::vector<json> events;  // sent before the reply, as the browser sends its document's
    // The id returned in the Page.navigate reply, which tells the session which document is the
    // one it asked for.
    const char* loader;
  };
  struct Case {
    const char* name;
    bool newTab;  // a new tab is navigated again when its address still reads blank
    std::vector<Navigation> navigations;
    const char* gateKind;  // nullptr: no gate
    const char* errorText;
  } cases[] = {
      {"a new tab's first navigation, replaced by the second, leaves the loaded page clean",
       true,
       {{{document("L1")}, "L1"},
        {{failed("L1", "net::ERR_ABORTED"), document("L2"), response("L2", 200), lifecycle("load", "L2"),
          lifecycle("networkIdle", "L2")},
         "L2"}},
       nullptr, nullptr},
      {"the second navigation's own 404 is reported",
       true,
       {{{document("L1")}, "L1"}, {{failed("L1", "net::ERR_ABORTED"), document("L2"), response("L2", 404)}, "L2"}},
       "http_error", nullptr},
      {"the second navigation's own abort is reported",
       true,
       {{{document("L1")}, "L1"},
        {{failed("L1", "net::ERR_ABORTED"), document("L2"), failed("L2", "net::ERR_ABORTED")}, "L2"}},
       "net_error", "net::ERR_ABORTED"},
      {"a late document request of an earlier navigation of the current tab",
       false,
       {{{document("L0"), document("L1"), failed("L0", "net::ERR_ABORTED"), response("L1", 200),
          lifecycle("load", "L1"), lifecycle("networkIdle", "L1")},
         "L1"}},
       nullptr, nullptr},
  };
  {
    // The listing callback takes the same lock, so it is held only for these assignments and not
    // during a navigation. With lateAfter equal to the current count, NEW appears from the next
    // listing on.
    std::lock_guard guard(lock);
    lateTab = "NEW";
    lateAfter = listings;
  }
  // In the first case the first Page.navigate announces document L1 and is answered with L1. The
  // address then reads about:blank, since 1 of 2 navigations has gone out, and the session
  // navigates again. The second sends L1's abort, then L2 with status 200 and its load, and is
  // answered with L2. The abort belongs to L1, so no gate is reported. In the third case L2 is
  // aborted as well, and that one counts.
  for (const auto& c : cases) {
    // The server's handler and the test body both use this counter, hence the atomic. The handler
    // holds its own shared_ptr, so the counter lives as long as the handler does.
    auto navigations = std::make_shared<std::atomic<size_t>>(0);
    server.setHandler([&, navigations](testing::FakeDevToolsServer::Peer& peer, const json& command) {
      std::string method = command.value("method", "");
      const json params = command.value("params", json::object());
      if (method == "Target.createTarget") return peer.reply(command["id"], {{"targetId", "NEW"}});
      // The main frame gets the id MAIN, the same one the scripted events carry, so they can be
      // matched to the page's main document.
      if (method == "Page.getFrameTree") return peer.reply(command["id"], {{"frameTree", {{"frame", {{"id", "MAIN"}}}}}});
      if (method == "Page.navigate") {
        const auto& navigation = c.navigations.at(navigations->fetch_add(1));
        // The events leave before the reply, so the session receives them before it has learned
        // its own loader id. It cannot judge them on arrival alone and has to sort them out once
        // the id is known.
        for (const auto& e : navigation.events) peer.sendText(e.dump());
        return peer.reply(command["id"], {{"frameId", "MAIN"}, {"loaderId", navigation.loader}});
      }
      if (method == "Runtime.evaluate" && params.value("expression", "") == "window.location.href") {
        // The address reads blank until the last navigation has gone out.
        bool settled = *navigations == c.navigations.size();
        return peer.reply(command["id"], {{"result", {{"type", "string"}, {"value", settled ? url : "about:blank"}}}});
      }
      if (method == "Runtime.evaluate" && params.value("expression", "") == "document.title")
        return peer.reply(command["id"], {{"result", {{"type", "string"}, {"value", "Page"}}}});
      // Any other command gets an empty result, so that the session is not left waiting for an
      // answer.
      peer.reply(command["id"], json::object());
    });
    json result = session->tabs().navigate(url, c.newTab);
    // Shows that the script ran in full: a new tab whose address read blank was navigated a second
    // time, and the current tab only once.
    EXPECT_EQ(*navigations, c.navigations.size()) << c.name;
    EXPECT_EQ(result["status"], "navigated") << c.name << ": " << result.dump();
    EXPECT_EQ(result["url"], url) << c.name << ": " << result.dump();
    if (!c.gateKind) {
      EXPECT_FALSE(result.contains("gate_detected") || result.contains("gate")) << c.name << ": " << result.dump();
      continue;
    }
    EXPECT_EQ(result.value("gate_detected", false), true) << c.name << ": " << result.dump();
    EXPECT_EQ(result["gate"].value("kind", ""), c.gateKind) << c.name << ": " << result.dump();
    if (c.errorText) {
      EXPECT_EQ(result["gate"].value("error_text", ""), c.errorText) << c.name;
    }
  }
}

// A target can be created before "/json" lists it, so the session has to ask again. LATE shows up
// on the third listing and is used; GHOST is given a threshold of 1000 listings, and the session
// gives up long before that.
TEST_F(ScriptedEndpointTest, ANewTabListedLateIsFoundAndOneNeverListedIsClosed) {
  struct Case {
    const char* id;
    int listedAfter;  // "/json" answers without it this many times
    bool found;
  } cases[] = {{"LATE", 2, true}, {"GHOST", 1000, false}};
  for (const auto& c : cases) {
    {
      std::lock_guard guard(lock);
      lateTab = c.id;
      lateAfter = listings + c.listedAfter;
    }
    // Answers Target.createTarget at once with the case's id, whatever the listing says at that
    // moment. The id is copied into the handler.
    server.setHandler([id = std::string(c.id)](testing::FakeDevToolsServer::Peer& peer, const json& command) {
      if (command.value("method", "") == "Target.createTarget") peer.reply(command["id"], {{"targetId", id}});
      else peer.reply(command["id"], json::object());
    });
    json result = session->tabs().navigateAndSummarize("http://new.test/", true);
    if (c.found) {
      EXPECT_EQ(result.value("target_id", ""), c.id) << result.dump();
    } else {
      EXPECT_EQ(result, json({{"error", "Created target GHOST but could not resolve its WebSocket URL"}}));
      // The tab that could not be reached is closed again, and just once, so a failed navigation
      // leaves no stray tab in the browser.
      EXPECT_EQ(commands("Target.closeTarget", {{"targetId", "GHOST"}}), 1u);
    }
  }
}

}  // namespace
}  // namespace vexa
