/*
 * Checks a session's network capture at three depths: with hand-written events on a scripted
 * session, with real page traffic in headless Chromium, and with a browser the session launches
 * itself. Each test starts a capture, causes events, stops it and compares the records it gets
 * back. The handlers only post to the session's state queue, so the Chromium test polls the stored
 * records before it goes on. The tests with a real browser count exact pairs of type and URL, so a
 * record made twice fails just as a lost one does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "browser/cdp_bridge.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "browser/testing/scripted_session.h"
#include "browser/testing/slow_start.h"
#include "base/test_support.h"

namespace vexa {
namespace {

using testing::event;

// Both builders use the event names that attachHandlers subscribes to; under another name the
// event would reach neither handler.
json request(json params) { return event("Network.requestWillBeSent", std::move(params)); }
json response(json params) { return event("Network.responseReceived", std::move(params)); }

TEST(NetworkCaptureScripted, RecordsOfTheEventsBetweenAStartAndAStop) {
  testing::ScriptedSession scripted;
  auto& session = *scripted.session;
  // A stop without a start is allowed: the exchange hands back the empty vector, which turns into
  // an empty array and not null.
  EXPECT_EQ(session.networkCapture().stop(), (json{{"status", "stopped"}, {"events", json::array()}, {"count", 0}}));

  EXPECT_EQ(session.networkCapture().start(), (json{{"status", "capturing"}}));
  // The second start finds this client in State::clients and attaches nothing. A second pair of
  // handlers would turn the six events below into twelve records.
  EXPECT_EQ(session.networkCapture().start(), (json{{"status", "capturing"}})) << "a second start on one connection";
  // The last three events lack parts on purpose. A missing or non-object "request" makes fieldOf
  // answer null, yet the event still becomes a record, and the status "204" stays a string because
  // values are copied unconverted.
  scripted.emit({
      request({{"request", {{"url", "http://a.test/"}, {"method", "GET"}}}, {"timestamp", 10.5}, {"requestId", "1"}}),
      // A redirect comes as the same request sent once more.
      request({{"request", {{"url", "http://a.test/next"}, {"method", "GET"}}}, {"timestamp", 10.6},
               {"requestId", "1"}}),
      response({{"response", {{"url", "http://a.test/next"}, {"status", 200}}}, {"timestamp", 10.7}}),
      request({{"timestamp", 11}}),
      request({{"request", "not an object"}}),
      response({{"response", {{"status", "204"}}}, {"timestamp", 12}}),
  });
  json stopped = session.networkCapture().stop();
  // Nothing merges events by requestId, and the records don't carry it, so the redirect keeps a
  // record of its own.
  EXPECT_EQ(stopped, (json{{"status", "stopped"},
                           {"count", 6},
                           {"events",
                            {
                                {{"type", "request"}, {"url", "http://a.test/"}, {"method", "GET"}, {"timestamp", 10.5}},
                                {{"type", "request"}, {"url", "http://a.test/next"}, {"method", "GET"},
                                 {"timestamp", 10.6}},
                                {{"type", "response"}, {"url", "http://a.test/next"}, {"status", 200},
                                 {"timestamp", 10.7}},
                                {{"type", "request"}, {"url", nullptr}, {"method", nullptr}, {"timestamp", 11}},
                                {{"type", "request"}, {"url", nullptr}, {"method", nullptr}, {"timestamp", nullptr}},
                                {{"type", "response"}, {"url", nullptr}, {"status", "204"}, {"timestamp", 12}},
                            }}}));

  // The handlers stay attached after a stop and still post this event; the isCapturing check on
  // the state queue is what drops it.
  scripted.emit({request({{"request", {{"url", "http://a.test/late"}, {"method", "GET"}}}, {"timestamp", 13}})});
  EXPECT_EQ(session.networkCapture().stop()["count"], 0) << "nothing after the stop";

  // Without a connection the previous capture's state is left alone.
  session.networkCapture().start();
  scripted.emit({request({{"request", {{"url", "http://a.test/kept"}, {"method", "POST"}}}, {"timestamp", 14}})});
  scripted.client->disconnect();
  // start asks for the connected client before it touches the state, so this failed call neither
  // clears the record of /kept nor ends the running capture.
  EXPECT_EQ(session.networkCapture().start(), (json{{"error", "CDP not connected"}}));
  EXPECT_EQ(session.networkCapture().stop()["count"], 1);
}

// Real traffic of a page, and of the tab the session moves to while the
// capture runs.
TEST(NetworkCaptureChromium, FollowsTheSessionToItsNextConnection) {
  testing::FixtureHttpServer site;
  // The script's fetch makes one page load yield four events: a request and a response each for
  // /page and /api.
  site.addRoute("/page", "text/html", "<title>Page</title><script>fetch('/api')</script>");
  site.addRoute("/api", "application/json", "{}");
  site.addRoute("/other", "text/html", "<title>Other</title>");
  auto browser = testing::HeadlessChromium::start();
  ASSERT_TRUE(browser) << browser.error();
  auto first = testing::prepareNewTab(*browser);
  ASSERT_TRUE(first) << first.error();
  auto& session = first->session;

  EXPECT_EQ(session->networkCapture().start()["status"], "capturing");
  ASSERT_TRUE(testing::loadInTab(*first, site.url("/page")));
  // Waits at most 200 times 25 ms, five seconds, for those four records. Running out of time is no
  // failure here; the counts at the end decide.
  for (int i = 0; i < 200 && session->networkCapture().withState([](NetworkCapture::State& s) { return s.events.size(); }) < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));

  // The session moves to another tab the way its tab operations move it.
  auto second = testing::prepareNewTab(*browser);
  ASSERT_TRUE(second) << second.error();
  // The capture is still running when this connection is prepared, and the navigation comes
  // afterwards, so the handlers are in place before /other is requested.
  session->agentWorld().prepareConnection(second->client);
  // Client and target id change in one call, so they switch to the new tab together.
  session->withState([&](CDPBridge::State& s) {
    s.client = second->client;
    s.currentTargetId = second->targetId;
  });
  second->client->send("Page.navigate", json{{"url", site.url("/other")}});
  // The response is the last event wanted from /other, since its request comes first, so seeing it
  // is enough to stop.
  for (int i = 0; i < 200; ++i) {
    bool seen = session->networkCapture().withState([&](NetworkCapture::State& s) {
      for (const auto& e : s.events)
        if (e["type"] == "response" && e["url"] == site.url("/other")) return true;
      return false;
    });
    if (seen) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  json stopped = session->networkCapture().stop();
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& e : stopped["events"]) {
    // The four fields are type, url and timestamp, plus method for a request or status for a
    // response.
    EXPECT_EQ(e.size(), 4u) << e.dump();
    seen.emplace_back(e["type"], e["url"]);
    if (e["type"] == "response" && e["url"] == site.url("/page")) {
      EXPECT_EQ(e["status"], 200);
    }
    if (e["type"] == "request" && e["url"] == site.url("/page")) {
      EXPECT_EQ(e["method"], "GET");
    }
    EXPECT_TRUE(e["timestamp"].is_number());
  }
  // Zero would mean a lost event, two a connection with doubled handlers. Records of other URLs
  // don't matter here.
  for (const auto& wanted : {std::pair<std::string, std::string>{"request", site.url("/page")},
                             {"response", site.url("/page")},
                             {"request", site.url("/api")},
                             {"response", site.url("/api")},
                             {"request", site.url("/other")},
                             {"response", site.url("/other")}})
    EXPECT_EQ(std::count(seen.begin(), seen.end(), wanted), 1) << wanted.first << " " << wanted.second;
  EXPECT_EQ(stopped["count"], stopped["events"].size());
}

// The automation browser over its pipe, moved by navigate and a new tab.
TEST(NetworkCaptureLaunched, RecordsTheLaunchedBrowsersTabs) {
  testing::ScopedTempHome home;
  testing::FixtureHttpServer site;
  site.addRoute("/a", "text/html", "<title>A</title>");
  site.addRoute("/b", "text/html", "<title>B</title>");
  auto session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  // The launch loads /a before the capture starts, so the first capture only has to show /b.
  json launched = testing::launchAllowingSlowStart(*session, site.url("/a"));
  ASSERT_EQ(launched.value("status", ""), "navigated") << launched.dump();

  // Gives "type url" strings such as "request " followed by the address; get throws on a null url,
  // so each record must have one.
  auto urls = [](const json& stopped) {
    std::vector<std::string> seen;
    for (const auto& e : stopped["events"]) seen.push_back(e["type"].get<std::string>() + " " + e["url"].get<std::string>());
    return seen;
  };
  ASSERT_EQ(session->networkCapture().start()["status"], "capturing");
  ASSERT_EQ(session->tabs().navigateAndSummarize(site.url("/b")).value("status", ""), "navigated");
  auto here = urls(session->networkCapture().stop());
  EXPECT_EQ(std::count(here.begin(), here.end(), "request " + site.url("/b")), 1) << ::testing::PrintToString(here);
  EXPECT_EQ(std::count(here.begin(), here.end(), "response " + site.url("/b")), 1);

  // Starting again empties the records, so what is counted below comes from the new tab's load
  // alone.
  session->networkCapture().start();
  ASSERT_EQ(session->tabs().navigateAndSummarize(site.url("/a"), /*newTab=*/true).value("status", ""), "navigated");
  auto there = urls(session->networkCapture().stop());
  EXPECT_EQ(std::count(there.begin(), there.end(), "request " + site.url("/a")), 1) << ::testing::PrintToString(there);
  EXPECT_EQ(std::count(there.begin(), there.end(), "response " + site.url("/a")), 1);
  session->launcher().terminate();
}

}  // namespace
}  // namespace vexa
