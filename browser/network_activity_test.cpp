/*
 * Checks the network bookkeeping at two levels: hand-written protocol events fed to a scripted
 * session, and real pages that a headless Chromium loads from a local fixture server. The scripted
 * tests are tables of event sequences with the counts and main-document fields they must leave
 * behind, each case on a fresh session. They read the result through withState, which runs on the
 * serial queue the event handlers post to, so a read comes after the updates queued before it. The
 * browser tests cover what needs real time: the idle wait, the bursts written to the action log,
 * and a child frame's document. Those rows are written on another queue, so the tests poll the log
 * file for them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/file_util.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "browser/testing/scripted_session.h"
#include "recording/action_log.h"
#include "recording/recording_clock.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using testing::event;
using testing::ScriptedSession;

// Carries no loaderId, initiator or redirectResponse, so each one counts as a new request that no
// timer sent, and a document request made here belongs to no loader. The default frame "M" is the
// one the tests name as the main frame.
json request(const char* id, const char* type, const char* frame = "M") {
  return event("Network.requestWillBeSent",
               {{"requestId", id}, {"type", type}, {"frameId", frame}, {"request", {{"url", "http://x/"}}}});
}
// The status is taken as json, not int, so that a case can send the string "200" and see the
// handler find no integer in it.
json response(const char* id, json status) {
  return event("Network.responseReceived", {{"requestId", id}, {"response", {{"status", status}}}});
}

// The in-flight count goes by starts and ends alone, never by id: two document starts and one
// failure leave 1, although the response to d1 has come, because a response is not an end.
TEST(NetworkActivity, RecordedEventsKeepTheCountsAndTheMainDocument) {
  // While the session knows no main frame, a document request of any frame is taken for the page's
  // own. The child-frame case therefore has to emit this first, or its document would be elected.
  json mainFrame = event("Page.frameNavigated", {{"frame", {{"id", "M"}}}});
  struct Case {
    const char* name;
    std::vector<json> events;
    int64_t inflight;
    std::optional<std::string> docId;
    std::optional<int> docStatus;
    std::optional<std::string> docError;
    bool documentRequested;  // the main frame's document request moved the request time
  } cases[] = {
      {"an end without a start leaves the count at 0",
       {event("Network.loadingFinished", json::object()), event("Network.loadingFailed", json::object())},
       0, std::nullopt, std::nullopt, std::nullopt, false},
      {"every start counts, whatever its id",
       {request("r", "Script"), request("r", "Script"), event("Network.loadingFinished", {{"requestId", "r"}})},
       1, std::nullopt, std::nullopt, std::nullopt, false},
      {"the first document wins; the second's status and failure are not recorded",
       {mainFrame, request("d1", "Document"), request("d2", "Document"), response("d2", 500), response("d1", 200),
        event("Network.loadingFailed", {{"requestId", "d2"}, {"errorText", "net::ERR_ABORTED"}})},
       1, "d1", 200, std::nullopt, true},
      {"a status that is no integer empties the status",
       {request("d", "Document"), response("d", 200), response("d", "200")}, 1, "d", std::nullopt, std::nullopt,
       true},
      {"a failure without a text records the empty text",
       {request("d", "Document"), event("Network.loadingFailed", {{"requestId", "d"}})}, 0, "d", std::nullopt, "",
       true},
      {"a response without an id or a response object is ignored",
       {request("d", "Document"), event("Network.responseReceived", {{"requestId", "d"}}),
        event("Network.responseReceived", {{"response", {{"status", 404}}}})},
       1, "d", std::nullopt, std::nullopt, true},
      {"a child frame's document leaves the main-document fields alone",
       {mainFrame, request("f", "Document", "child"), response("f", 404)}, 1, std::nullopt, std::nullopt,
       std::nullopt, false},
  };
  // A new session for each case, since the counts and the elected document last as long as the
  // session's state does.
  for (const auto& c : cases) {
    ScriptedSession scripted;
    scripted.emit(c.events);
    auto& activity = scripted.session->networkActivity();
    activity.withState([&](NetworkActivity::State& s) {
      EXPECT_EQ(s.inflightRequests, c.inflight) << c.name;
      EXPECT_EQ(s.mainDocRequestId, c.docId) << c.name;
      EXPECT_EQ(s.mainDocStatus, c.docStatus) << c.name;
      EXPECT_EQ(s.mainDocErrorText, c.docError) << c.name;
    });
    // The time stays at the clock's epoch until a main-frame document request sets it, so
    // comparing with a default time_point tells whether one was seen.
    EXPECT_EQ(activity.lastDocumentRequestAt() != NetworkActivity::Clock::time_point{}, c.documentRequested)
        << c.name;
    // The public accessor must agree with the fields read above. It is called outside that body
    // because it does a sync of its own on the same queue.
    auto document = activity.mainDocument();
    EXPECT_EQ(document.status, c.docStatus) << c.name;
    EXPECT_EQ(document.errorText, c.docError) << c.name;
  }
}

// A navigation's reply names its loader after its document request began;
// its response, and the abort of the navigation it replaced, come either side.
TEST(NetworkActivity, TheNavigationFollowedSpeaksThroughItsLoadersDocument) {
  // One string serves as request id and loader id, so the expected docId also names the loader
  // followed. Sending the same document twice stands for a redirect: the second finds its id
  // already recorded and adds nothing.
  auto document = [](const std::string& loader) {
    return event("Network.requestWillBeSent", {{"requestId", loader}, {"loaderId", loader}, {"type", "Document"},
                                               {"frameId", "M"}, {"request", {{"url", "http://x/"}}}});
  };
  auto failed = [](const char* id, const char* errorText) {
    return event("Network.loadingFailed", {{"requestId", id}, {"errorText", errorText}});
  };
  // Not an event: the reply of a navigation, naming its loader.
  auto reply = [](const char* loader) { return json{{"reply", loader}}; };
  // Forty requests go well past the 16 that are kept. With no loader named, S0 speaks and is
  // spared, so S16 pushes out S1, S17 pushes out S2, and S39 pushes out S24. What remains is S0
  // and S25 to S39, which still holds the request the reply will name.
  std::vector<json> selfNavigations;  // a page that keeps navigating itself before the reply is in
  for (int i = 0; i < 40; ++i) selfNavigations.push_back(document("S" + std::to_string(i)));
  // S0 still speaks at this point, so the 201 is stored only on S39's own record and becomes the
  // page's status when the reply elects S39.
  selfNavigations.push_back(response("S39", 201));
  selfNavigations.push_back(reply("S39"));
  struct Case {
    const char* name;
    std::vector<json> steps;
    std::optional<std::string> docId;
    std::optional<int> docStatus;
    std::optional<std::string> docError;
  } cases[] = {
      {"a navigation re-fired over one not yet finished",
       {document("L1"), reply("L1"), document("L2"), failed("L1", "net::ERR_ABORTED"), response("L2", 200),
        reply("L2")},
       "L2", 200, std::nullopt},
      {"the abort and the response after the reply",
       {document("L1"), reply("L1"), document("L2"), reply("L2"), failed("L1", "net::ERR_ABORTED"),
        response("L2", 404)},
       "L2", 404, std::nullopt},
      {"a late request of an earlier navigation, before and after the reply",
       {document("L0"), document("L2"), response("L2", 200), reply("L2"), document("L9"),
        failed("L0", "net::ERR_ABORTED"), failed("L9", "net::ERR_ABORTED")},
       "L2", 200, std::nullopt},
      {"the navigation's own failure",
       {document("L1"), document("L2"), failed("L2", "net::ERR_NAME_NOT_RESOLVED"), reply("L2")}, "L2",
       std::nullopt, "net::ERR_NAME_NOT_RESOLVED"},
      {"a redirect keeps its request",
       {document("L2"), document("L2"), response("L2", 302), response("L2", 200), reply("L2")}, "L2", 200,
       std::nullopt},
      {"a loader whose document never came says nothing",
       {document("L1"), failed("L1", "net::ERR_ABORTED"), reply("L2")}, std::nullopt, std::nullopt, std::nullopt},
      {"a reply naming no loader leaves the first document to speak",
       {document("L1"), failed("L1", "net::ERR_ABORTED"), document("L2"), response("L2", 200)}, "L1", std::nullopt,
       "net::ERR_ABORTED"},
      {"many requests before the reply keep the navigation's own", selfNavigations, "S39", 201, std::nullopt},
  };
  for (const auto& c : cases) {
    ScriptedSession scripted;
    // Names the main frame up front, so the documents of frame M pass the frame check as the
    // page's own.
    scripted.emit({event("Page.frameNavigated", {{"frame", {{"id", "M"}}}})});
    auto& activity = scripted.session->networkActivity();
    // Same order as a real navigation: the evidence is forgotten first, then requests arrive, then
    // the reply names the loader.
    activity.forgetMainDocument();
    std::vector<json> events;
    // Events are gathered until a reply turns up. They must be emitted before followNavigation
    // runs, or the case would lose the order of events and reply that it is about.
    for (const auto& step : c.steps) {
      if (!step.contains("reply")) {
        events.push_back(step);
        continue;
      }
      scripted.emit(events);
      events.clear();
      activity.followNavigation(step["reply"]);
    }
    // Whatever follows the last reply, or the whole list when the case has no reply.
    scripted.emit(events);
    activity.withState([&](NetworkActivity::State& s) { EXPECT_EQ(s.mainDocRequestId, c.docId) << c.name; });
    auto spoken = activity.mainDocument();
    EXPECT_EQ(spoken.status, c.docStatus) << c.name;
    EXPECT_EQ(spoken.errorText, c.docError) << c.name;
  }
  ScriptedSession scripted;
  auto& activity = scripted.session->networkActivity();
  // Takes the reply off the list, so that the same forty requests and one response are seen with
  // no loader named.
  selfNavigations.pop_back();
  scripted.emit(selfNavigations);
  activity.withState([](NetworkActivity::State& s) {
    EXPECT_EQ(s.mainDocRequestId, "S0") << "with no loader named, the first document still speaks";
    EXPECT_LE(s.documentRequests.size(), 16u) << "a page that keeps navigating itself is not remembered without end";
  });
  // Following L9 leaves no record, as none has that loader. Were the loader kept after the forget,
  // L0 would be recorded below but never elected, and its 200 would not show.
  activity.followNavigation("L9");
  activity.forgetMainDocument();
  scripted.emit({document("L0"), response("L0", 200)});
  EXPECT_EQ(activity.mainDocument().status, 200) << "a forgotten navigation follows no loader any more";
}

TEST(NetworkActivity, WhatATimerSendsAgainIsThePagesOwnAndNotAnActionsDoing) {
  // One script frame. Function name, address, line and column all go into the timer key, so
  // changing the function or the line is enough to make another sender.
  auto frames = [](const char* function, int line) {
    return json::array({{{"functionName", function}, {"url", "http://x/"}, {"lineNumber", line}, {"columnNumber", 4}}});
  };
  // A fetch of the address, sent by `function` at `line`, after the timer set at the parent's frames when given.
  auto fetch = [&](const char* id, const char* url, const char* function, int line, const char* timer = nullptr,
                   const char* loader = "L1") {
    json stack = {{"callFrames", frames(function, line)}};
    // The timer's name sits on the parent of the stack; without it the key is empty and the
    // request always counts as the page's work. The parent's frame is the same in all cases, so
    // they differ by sender, timer name, address or loader.
    if (timer) stack["parent"] = {{"description", timer}, {"callFrames", frames("", 1)}};
    return event("Network.requestWillBeSent", {{"requestId", id},
                                               {"loaderId", loader},
                                               {"type", "Fetch"},
                                               {"frameId", "M"},
                                               {"request", {{"url", url}, {"method", "GET"}}},
                                               {"initiator", {{"type", "script"}, {"stack", stack}}}});
  };
  // The two numbers add up to the events sent. Three polls give 1 and 2: the first stores its key,
  // and the others match it because the address is cut at the "?".
  struct Case {
    const char* what;
    std::vector<json> events;
    uint64_t counted, routine;
  };
  const Case cases[] = {
      {"a poll, whatever its query, again and again", {fetch("1", "http://x/poll?1", "", 3, "setInterval"),
       fetch("2", "http://x/poll?2", "", 3, "setInterval"), fetch("3", "http://x/poll?3", "", 3, "setInterval")},
       1, 2},
      {"a poll set again by its own callback", {fetch("1", "http://x/next", "poll", 5, "setTimeout"),
       fetch("2", "http://x/next", "poll", 5, "setTimeout")}, 1, 1},
      {"a handler that sends the same request twice", {fetch("1", "http://x/cart", "add", 9),
       fetch("2", "http://x/cart", "add", 9)}, 2, 0},
      {"the same address from a timer set elsewhere", {fetch("1", "http://x/poll", "", 3, "setInterval"),
       fetch("2", "http://x/poll", "refresh", 12, "setTimeout")}, 2, 0},
      {"the same poll in the next document", {fetch("1", "http://x/poll", "", 3, "setInterval"),
       fetch("2", "http://x/poll", "", 3, "setInterval", "L2")}, 2, 0},
  };
  // Keys seen earlier stay in the session's state, so a shared session would turn a later case's
  // first poll into routine.
  for (const auto& c : cases) {
    ScriptedSession scripted;
    scripted.emit(c.events);
    auto [counted, routine] = scripted.session->networkActivity().withState(
        [](NetworkActivity::State& s) { return std::pair(s.pageRequestsSent, s.routineRequestsSent); });
    EXPECT_EQ(counted, c.counted) << c.what;
    EXPECT_EQ(routine, c.routine) << c.what;
  }
}

TEST(NetworkActivity, ANewConnectionForgetsTheOldOnesRequests) {
  ScriptedSession scripted;
  scripted.emit({request("a", "Fetch"), request("b", "Fetch")});
  // The two fetches above have no end event and leave the count at 2. Preparing a connection has
  // to bring it back to 0, or they would be reported as in flight from then on.
  scripted.session->agentWorld().prepareConnection(scripted.client);
  EXPECT_EQ(scripted.session->networkActivity().withState([](NetworkActivity::State& s) { return s.inflightRequests; }),
            0);
}

// Reads the whole log anew on each call. A line that does not parse, such as one only partly
// written, is skipped, and a file that cannot be opened gives no rows.
std::vector<json> rowsOfKind(const std::filesystem::path& log, const std::string& kind) {
  std::vector<json> rows;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (auto row = base::parseJson(line); row && row->value("kind", "") == kind) rows.push_back(*row);
  return rows;
}

// Gives back whatever is there when the limit passes, so a caller has to check the size before it
// indexes. The default limit leaves ample room for the 1.5 s of quiet that must pass before a
// burst's end is written.
std::vector<json> waitForRows(const std::filesystem::path& log, const std::string& kind, size_t count,
                              std::chrono::milliseconds limit = 8s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto rows = rowsOfKind(log, kind);
    if (rows.size() >= count) return rows;
    std::this_thread::sleep_for(20ms);
  }
  return rowsOfKind(log, kind);
}

// The tab is declared last and so is destroyed first, before the page server and the browser it
// depends on.
class NetworkOnChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::HeadlessChromium::start();
    ASSERT_TRUE(started) << started.error();
    browser_.emplace(std::move(*started));
    // An icon of its own: the browser's late fetch of /favicon.ico would join a burst the test counts.
    pages_.addRoute("/quiet", "text/html", "<title>Quiet</title><link rel=\"icon\" href=\"data:,\">");
    // A fetch every 50 ms keeps the gap between events far below the 300 ms of quiet the idle test
    // asks for.
    pages_.addRoute("/busy", "text/html", "<script>setInterval(() => fetch('/api?busy'), 50)</script>");
    pages_.addRoute("/api", "application/json", "{}");
    pages_.addRoute("/slow", testing::FixtureHttpServer::Response{.status = 201, .body = "{}", .delay = 400ms});
    pages_.addRoute("/slower", testing::FixtureHttpServer::Response{.body = "{}", .delay = 1000ms});
    pages_.addRoute("/missing", testing::FixtureHttpServer::Response{.status = 404, .body = "gone"});
    auto tab = testing::prepareNewTab(*browser_);
    ASSERT_TRUE(tab) << tab.error();
    tab_.emplace(std::move(*tab));
  }
  // The clock and the log are shared by the whole process, so a recording left running would reach
  // into the next test. This also runs when a test stops early at a failed ASSERT.
  void TearDown() override {
    RecordingClock::shared().stop("test");
    ActionLog::shared().close();
  }
  // Does not ask the browser to await a promise, so the evaluation can be answered while the fetch
  // it started is still under way.
  void run(const std::string& script) {
    tab_->client->send("Runtime.evaluate", json{{"expression", script}});
  }

  std::optional<testing::HeadlessChromium> browser_;
  testing::FixtureHttpServer pages_;
  std::optional<testing::PreparedTab> tab_;
};

TEST_F(NetworkOnChromium, IdleWaitOnAQuietAndABusyPage) {
  ASSERT_TRUE(testing::loadInTab(*tab_, pages_.url("/quiet")));
  auto& activity = tab_->session->networkActivity();
  // Lets the traffic of the page load die down; its answer does not matter, only that the measured
  // wait below starts on a quiet page.
  activity.waitForIdle(0, 300, 3000);
  auto begun = std::chrono::steady_clock::now();
  // The wait sets the activity time to its own start, so the 300 ms of quiet decide here, not the
  // 100 ms minimum, however long the page was silent before.
  json idle = activity.waitForIdle(100, 300, 1500);
  auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(idle["reason"], "idle") << idle;
  EXPECT_GE(idle["elapsed_ms"].get<int>(), 300) << "quiet time counts from the wait's start";
  EXPECT_GE(took, 300ms);
  EXPECT_LT(idle["elapsed_ms"].get<int>(), 1000) << idle;
  // With a limit of 0 the deadline is the start itself, so the loop body never runs and the answer
  // is a timeout, even though a quiet time of 0 would have been met.
  EXPECT_EQ(activity.waitForIdle(0, 0, 0), json({{"reason", "timeout"}, {"elapsed_ms", 0}, {"inflight", 0}}));

  ASSERT_TRUE(testing::loadInTab(*tab_, pages_.url("/busy")));
  json busy = activity.waitForIdle(100, 300, 1500);
  EXPECT_EQ(busy["reason"], "timeout") << busy;
  // Exact equality holds because a timeout answers the limit it was given, not the time measured.
  EXPECT_EQ(busy["elapsed_ms"], 1500);
}

TEST_F(NetworkOnChromium, BurstsGoToTheActionLog) {
  ASSERT_TRUE(testing::loadInTab(*tab_, pages_.url("/quiet")));
  // Waits out the load, so that none of its requests is counted in the first burst.
  tab_->session->networkActivity().waitForIdle(0, 300, 3000);
  auto dir = base::makeTempDir("vexa-bursts-");
  ASSERT_TRUE(dir);
  auto log = *dir / "tab.actions.jsonl";
  // The log is opened before the clock starts, because requests are noted for a burst as soon as
  // the clock runs.
  ActionLog::shared().open(log.string());
  RecordingClock::shared().start("test");

  // All forty are sent from one script, each putting off the end of the burst, so they make one
  // burst: all 40 are counted, but the list of addresses stops at 32.
  run("for (let i = 0; i < 40; i++) { const x = new XMLHttpRequest(); x.open('GET', '/api?i=' + i); x.send(); }");
  auto ends = waitForRows(log, "net_burst_end", 1);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["requests"], 40);
  ASSERT_EQ(ends[0]["api_calls"].size(), 32u) << "only the first 32 are listed";
  EXPECT_EQ(ends[0]["api_calls"][0], pages_.url("/api?i=0"));
  // The status of the burst's first request only; the responses to the others are not looked at.
  EXPECT_EQ(ends[0]["primary_status"], 200);
  auto starts = rowsOfKind(log, "net_burst_start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["primary_url"], pages_.url("/api?i=0"));

  // One request from t 2.0 to 2.4, then silence: the row comes 1.5 s after its end.
  RecordingClock::shared().start("test", RecordingClock::WallClock::now() - 2s);
  run("fetch('/slow')");
  auto sent = std::chrono::steady_clock::now();
  // Asks for two rows because the first burst's row is still in the same file.
  ends = waitForRows(log, "net_burst_end", 2);
  auto written = std::chrono::steady_clock::now() - sent;
  ASSERT_EQ(ends.size(), 2u);
  // On a loaded machine the request starts a little after 2.0 and takes a little over its 400 ms.
  double t = ends[1]["t"].get<double>(), duration = ends[1]["duration"].get<double>();
  // The row's t is the burst's last event, not the moment of writing, so t minus duration is its
  // start. A request from 2.0 to 2.4 gives t 2.4 and duration 0.4; the quiet gap is in neither.
  EXPECT_GE(t - duration, 2.0) << ends[1];
  EXPECT_LT(t - duration, 2.5) << ends[1];
  EXPECT_GE(duration, 0.4) << ends[1];
  EXPECT_LT(duration, 1.2) << ends[1];
  // Both sides go back to the same recorded start of the burst, so only about a thousandth of a
  // second between them is accepted.
  EXPECT_NEAR(waitForRows(log, "net_burst_start", 2)[1]["t"].get<double>(), t - duration, 0.0015);
  EXPECT_EQ(ends[1]["requests"], 1);
  EXPECT_EQ(ends[1]["primary_status"], 201);
  EXPECT_GE(written, 1900ms) << "400 ms of request and 1.5 s of quiet";

  // A flush ends the open burst at once, and the settle task writes nothing more.
  run("fetch('/slower')");
  // The start row proves the burst is open; a flush before that would find nothing to end.
  ASSERT_EQ(waitForRows(log, "net_burst_start", 3).size(), 3u);
  tab_->session->networkActivity().flushBurst();
  // No polling is needed: the flush runs on the burst queue and returns after the row is written.
  EXPECT_EQ(rowsOfKind(log, "net_burst_end").size(), 3u);
  // With no burst open, a second flush returns without writing a row.
  tab_->session->networkActivity().flushBurst();
  // Long enough for the rest of the 1000 ms request and the 1.5 s settle time. The request's end
  // then meets no open burst, and the pending settle task carries a generation that the flush has
  // already passed.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(rowsOfKind(log, "net_burst_end").size(), 3u);
  EXPECT_EQ(rowsOfKind(log, "net_burst_start").size(), 3u) << "a request's end never opens a burst";
  std::filesystem::remove_all(*dir);
}

TEST_F(NetworkOnChromium, AFrameDocumentDoesNotSpeakForThePage) {
  ASSERT_TRUE(testing::loadInTab(*tab_, pages_.url("/quiet")));
  auto& activity = tab_->session->networkActivity();
  // First shows that the page's own document was elected with its 200, so that the empty fields at
  // the end mean something.
  auto [docId, status] =
      activity.withState([](NetworkActivity::State& s) { return std::pair(s.mainDocRequestId, s.mainDocStatus); });
  EXPECT_TRUE(docId);
  EXPECT_EQ(status, 200);
  // With the records cleared, the next main-frame document would be elected. The iframe's is the
  // only one to come, so the frame check alone keeps its 404 out.
  activity.forgetMainDocument();
  run("const f = document.createElement('iframe'); f.src = '/missing'; document.body.appendChild(f);");
  activity.waitForIdle(200, 300, 3000);
  activity.withState([](NetworkActivity::State& s) {
    EXPECT_FALSE(s.mainDocRequestId);
    EXPECT_FALSE(s.mainDocStatus) << "the frame's 404 is not the page's";
  });
}

}  // namespace
}  // namespace vexa
