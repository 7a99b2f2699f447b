/*
 * Checks the emulation and interception commands against a scripted browser, then their effect in
 * a real Chromium. The scripted tests read back the commands the server received: they emit
 * paused-request events and match each answer to its request by id. Answers come from pool threads
 * in no fixed order, so answersTo waits for them and sends one more request behind them before
 * anything is counted. The Chromium fixture serves a small site and asks the page itself what it
 * sees.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/scripted_session.h"
#include "browser/testing/slow_start.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using testing::event;

// Asks every 20 ms until the limit and once more after it, so a condition met during the last
// sleep still counts and even a limit of 0 asks once.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

std::vector<json> commandsNamed(testing::ScriptedSession& scripted, const std::string& method) {
  std::vector<json> found;
  for (const auto& c : scripted.server.receivedCommands())
    if (c.value("method", "") == method) found.push_back(c.value("params", json::object()));
  return found;
}

// The answers to paused requests, by request id, each as method and params.
std::multimap<std::string, std::pair<std::string, json>> answers(testing::ScriptedSession& scripted) {
  // A multimap, since a request answered twice must show as a count of 2 and not overwrite itself.
  std::multimap<std::string, std::pair<std::string, json>> found;
  for (const auto& c : scripted.server.receivedCommands()) {
    std::string method = c.value("method", "");
    if (method == "Fetch.continueRequest" || method == "Fetch.failRequest")
      found.emplace(c["params"].value("requestId", ""), std::pair(method, c["params"]));
  }
  return found;
}

json paused(const std::string& id, const std::string& url, json headers = json::object()) {
  return event("Fetch.requestPaused", {{"requestId", id}, {"request", {{"url", url}, {"headers", headers}}}});
}

// Emits the paused requests and returns once each has its answer, and a
// last request sent after them has its own: an answer given twice would
// have had its time to arrive.
std::multimap<std::string, std::pair<std::string, json>> answersTo(testing::ScriptedSession& scripted,
                                                                   std::vector<json> events) {
  // Counts across all calls in the process, so a sentinel from an earlier round on the same
  // session cannot end the wait early.
  static int round = 0;
  std::string sentinel = "sentinel-" + std::to_string(++round);
  scripted.emit(events);
  // EXPECT rather than ASSERT, which gtest allows only in functions returning void; after a
  // timeout the answers so far are still returned.
  EXPECT_TRUE(waitUntil([&] {
    auto found = answers(scripted);
    for (const auto& e : events)
      if (!found.count(e["params"]["requestId"].get<std::string>())) return false;
    return true;
  }));
  scripted.emit({paused(sentinel, "http://127.0.0.1/sentinel")});
  EXPECT_TRUE(waitUntil([&] { return answers(scripted).count(sentinel) > 0; }));
  // Includes the answers of earlier rounds on this session, so ids must not be reused within a
  // test.
  return answers(scripted);
}

TEST(Emulation, AppliesWhatWasGivenAndReportsIt) {
  // A row holds the five arguments, the expected reply and the expected metrics command. With
  // width 0 the viewport is skipped, and without a user agent nothing remains to apply, hence the
  // error.
  struct Case {
    const char* name;
    std::optional<int64_t> width, height;
    std::optional<double> dpr;
    std::optional<std::string> userAgent;
    std::optional<bool> mobile;
    json expected;
    json metricsSent;  // null: no viewport command
  } cases[] = {
      {"viewport alone", 390, 844, {}, {}, {},
       json::parse(R"({"ok": true, "applied": {"viewport": {"width": 390, "height": 844, "dpr": 0, "mobile": false}}})"),
       json::parse(R"({"width": 390, "height": 844, "deviceScaleFactor": 0.0, "mobile": false})")},
      {"everything", 412, 915, 2.625, "Phone/1.0", true,
       json::parse(R"({"ok": true, "applied": {"viewport": {"width": 412, "height": 915, "dpr": 2.625, "mobile": true},
                       "user_agent": "Phone/1.0"}})"),
       json::parse(R"({"width": 412, "height": 915, "deviceScaleFactor": 2.625, "mobile": true})")},
      {"user agent alone", {}, {}, {}, "Agent/2", {}, json::parse(R"({"ok": true, "applied": {"user_agent": "Agent/2"}})"),
       nullptr},
      {"zero width and no user agent", 0, 844, {}, {}, {},
       json::parse(R"({"error": "setEmulation requires width+height, user_agent, or both"})"), nullptr},
      {"an empty user agent is none", {}, {}, {}, "", {},
       json::parse(R"({"error": "setEmulation requires width+height, user_agent, or both"})"), nullptr},
  };
  for (const auto& c : cases) {
    testing::ScriptedSession scripted;
    EXPECT_EQ(scripted.session->emulation().setEmulation(c.width, c.height, c.dpr, c.userAgent, c.mobile), c.expected) << c.name;
    auto metrics = commandsNamed(scripted, "Emulation.setDeviceMetricsOverride");
    if (c.metricsSent.is_null()) {
      EXPECT_TRUE(metrics.empty()) << c.name;
    } else {
      ASSERT_EQ(metrics.size(), 1u) << c.name;
      EXPECT_EQ(metrics[0], c.metricsSent) << c.name;
    }
    EXPECT_EQ(scripted.session->emulation().withState([](EmulationControls::State& s) { return s.emulationActive; }),
              c.expected.contains("ok"))
        << c.name;
  }
}

TEST(Emulation, FailedCommandsAndClearing) {
  testing::ScriptedSession scripted;
  // The viewport command comes first and goes through; the user agent after it is refused, and
  // that one message becomes the whole reply. emulationActive is set after both, so it stays
  // false.
  scripted.answer("Emulation.setUserAgentOverride", {{"error", {{"code", -32000}, {"message", "no agent"}}}});
  json failed = scripted.session->emulation().setEmulation(390, 844, std::nullopt, "Agent/2", std::nullopt);
  EXPECT_EQ(failed.value("error", ""), "setUserAgentOverride: no agent") << failed.dump();
  EXPECT_FALSE(scripted.session->emulation().withState([](EmulationControls::State& s) { return s.emulationActive; }));

  EXPECT_EQ(scripted.session->emulation().clearEmulation(), json({{"ok", true}, {"cleared", true}}));
  EXPECT_EQ(commandsNamed(scripted, "Emulation.clearDeviceMetricsOverride").size(), 1u);
  // back() skips the refused Agent/2 command sent earlier in this session.
  EXPECT_EQ(commandsNamed(scripted, "Emulation.setUserAgentOverride").back(), json({{"userAgent", ""}}))
      << "the override is reset, not left in place";

  auto unconnected = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  const json notConnected = {{"error", "CDP not connected"}};
  EXPECT_EQ(unconnected->emulation().setEmulation(390, 844, std::nullopt, std::nullopt, std::nullopt), notConnected);
  EXPECT_EQ(unconnected->emulation().clearEmulation(), notConnected);
  EXPECT_EQ(unconnected->emulation().setInterception({"x"}, {}, {}), notConnected);
  EXPECT_EQ(unconnected->emulation().clearInterception(), notConnected);
  EXPECT_FALSE(unconnected->emulation().withState([](EmulationControls::State& s) { return s.interceptEnabled; }));
}

TEST(Interception, DecidesEachPausedRequestFromOneCopyOfTheRules) {
  testing::ScriptedSession scripted;
  // The star is there to show that patterns are plain text: as a wildcard it would block every
  // request not allowed.
  json on = scripted.session->emulation().setInterception({"/api/", "*", "Ads"}, {"/api/health"}, {{"X-Trace", "1"}});
  EXPECT_EQ(on, json({{"ok", true},
                      {"block", {"/api/", "*", "Ads"}},
                      {"allow", {"/api/health"}},
                      {"headers", {{"X-Trace", "1"}}}}));
  EXPECT_EQ(commandsNamed(scripted, "Fetch.enable"), std::vector<json>{json::parse(R"({"patterns":[{"urlPattern":"*"}]})")});

  // health matches /api/ too, but allow wins. orders matches /api/, star holds a real * in its
  // URL, and upper holds Ads; these three fail. plain and merge match nothing, and lower differs
  // from Ads in case, so they continue.
  auto found = answersTo(scripted, {
                                       paused("health", "http://h/api/health?x=1"),
                                       paused("orders", "http://h/api/orders"),
                                       paused("star", "http://h/a*b"),
                                       paused("plain", "http://h/plain"),
                                       paused("lower", "http://h/ads/banner.js"),
                                       paused("upper", "http://h/Ads/banner.js"),
                                       paused("merge", "http://h/page", {{"X-Trace", "0"}, {"x-trace", "a"}}),
                                   });
  const json failed = "BlockedByClient";
  struct Case {
    const char* id;
    const char* method;
  } cases[] = {{"health", "Fetch.continueRequest"}, {"orders", "Fetch.failRequest"}, {"star", "Fetch.failRequest"},
               {"plain", "Fetch.continueRequest"},  {"lower", "Fetch.continueRequest"}, {"upper", "Fetch.failRequest"},
               {"merge", "Fetch.continueRequest"}};
  for (const auto& c : cases) {
    // Exactly one answer: none would leave the request hanging, and two would mean it was handled
    // twice. ASSERT also guards the find below.
    ASSERT_EQ(found.count(c.id), 1u) << c.id;
    auto& [method, params] = found.find(c.id)->second;
    EXPECT_EQ(method, c.method) << c.id;
    if (method == "Fetch.failRequest") {
      EXPECT_EQ(params["errorReason"], failed) << c.id;
    }
  }
  auto headersOf = [&](const char* id) {
    std::multimap<std::string, std::string> headers;
    for (const auto& h : found.find(id)->second.second["headers"]) headers.emplace(h["name"], h["value"]);
    return headers;
  };
  EXPECT_EQ(headersOf("merge"), (std::multimap<std::string, std::string>{{"X-Trace", "1"}, {"x-trace", "a"}}))
      << "replaced by exact name; the other spelling travels beside it";
  EXPECT_EQ(headersOf("plain"), (std::multimap<std::string, std::string>{{"X-Trace", "1"}}));
}

TEST(Interception, OnClearAndOnAgainAnswersEachRequestOnce) {
  testing::ScriptedSession scripted;
  ASSERT_TRUE(scripted.session->emulation().setInterception({"/blocked"}, {}, {}).value("ok", false));
  EXPECT_EQ(scripted.session->emulation().clearInterception(), json({{"ok", true}, {"cleared", true}}));
  EXPECT_EQ(commandsNamed(scripted, "Fetch.disable").size(), 1u);
  // A request still paused after clearing goes on, whatever the old rules said.
  auto afterClear = answersTo(scripted, {paused("late", "http://h/blocked")});
  // The handler stays on the connection after clearing, so late is still answered; with the flag
  // off it continues although its URL holds /blocked.
  EXPECT_EQ(afterClear.find("late")->second.first, "Fetch.continueRequest");

  // This call sends the second Fetch.enable, the first having come before clearing; the call after
  // it finds interception on and only swaps the rules.
  ASSERT_TRUE(scripted.session->emulation().setInterception({"/blocked"}, {}, {}).value("ok", false));
  ASSERT_TRUE(scripted.session->emulation().setInterception({"/other"}, {}, {}).value("ok", false));
  EXPECT_EQ(commandsNamed(scripted, "Fetch.enable").size(), 2u) << "a change of rules while on sends nothing";
  auto found = answersTo(scripted, {paused("a", "http://h/blocked"), paused("b", "http://h/other")});
  // Interception went on twice over one connection; a handler registered each time would give 2
  // here.
  EXPECT_EQ(found.count("a"), 1u);
  EXPECT_EQ(found.count("b"), 1u);
  EXPECT_EQ(found.find("a")->second.first, "Fetch.continueRequest") << "the latest rules decide";
  EXPECT_EQ(found.find("b")->second.first, "Fetch.failRequest");

  // Off again first, or the next call would only swap the rules and not meet the scripted error.
  scripted.session->emulation().clearInterception();
  scripted.answer("Fetch.enable", {{"error", {{"code", -32000}, {"message", "no fetch"}}}});
  EXPECT_EQ(scripted.session->emulation().setInterception({"x"}, {}, {}), json({{"error", "Fetch.enable: no fetch"}}));
  EXPECT_FALSE(scripted.session->emulation().withState([](EmulationControls::State& s) { return s.interceptEnabled; }));
}

// Runs the controls in a launched browser under a temporary home. A test starts the browser
// itself, and evaluate needs it running.
class ControlsOnChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    site.addRoute("/page.html", "text/html", "<title>Page</title><p>page</p>");
    site.addRoute("/api/health", "application/json", "{\"ok\":true}");
    site.addRoute("/api/orders", "application/json", "[]");
    site.addEchoRoute("/echo");
  }
  // Runs after a failed ASSERT as well, so the browser does not outlive the test.
  void TearDown() override { session->launcher().terminate(); }

  // What the page sees, read in the page's own world.
  json evaluate(const std::string& expression) {
    // Taken anew on each call, because the session's client can change when it moves to a new tab.
    auto client = session->withState([](CDPBridge::State& s) { return s.client; });
    json reply = client->send("Runtime.evaluate",
                              json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    // A reply without a result is returned whole, so a failed expectation prints the error; a
    // result without a value becomes null.
    return reply.contains("result") ? reply["result"].value("value", json()) : reply;
  }
  json fetchStatus(const std::string& path) {
    // The status is turned into text so that both outcomes compare as strings: 200 when answered,
    // failed when the fetch is rejected, as for a blocked request. The path goes between single
    // quotes and must hold none.
    return evaluate("fetch('" + path + "').then(r => String(r.status), e => 'failed')");
  }

  // Order matters: the home is in place before the session is made, and members are destroyed in
  // reverse, so the session goes before the site and the home.
  testing::ScopedTempHome home;
  testing::FixtureHttpServer site;
  std::shared_ptr<CDPBridge> session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
};

TEST_F(ControlsOnChromium, ThePageSeesTheDeviceAndTheRulesAndBothFollowTheSessionToANewTab) {
  // Starting on the site gives the relative fetches below an origin to resolve against.
  json launched = testing::launchAllowingSlowStart(*session, site.url("/page.html"));
  ASSERT_TRUE(launched.contains("target_id")) << launched.dump();
  std::string defaultAgent = evaluate("navigator.userAgent").get<std::string>();

  json emulated = session->emulation().setEmulation(390, 844, std::nullopt, "VexaPhone/1.0", std::nullopt);
  EXPECT_EQ(emulated["applied"]["viewport"], json({{"width", 390}, {"height", 844}, {"dpr", 0}, {"mobile", false}}));
  EXPECT_EQ(evaluate("innerWidth"), 390);
  EXPECT_EQ(evaluate("navigator.userAgent"), "VexaPhone/1.0");
  EXPECT_EQ(evaluate("fetch('/echo').then(r => r.json()).then(h => h['user-agent'])"), "VexaPhone/1.0");

  json on = session->emulation().setInterception({"/api/"}, {"/api/health"}, {{"X-Trace", "1"}});
  ASSERT_TRUE(on.value("ok", false)) << on.dump();
  EXPECT_EQ(fetchStatus("/api/health"), "200");
  EXPECT_EQ(fetchStatus("/api/orders"), "failed");
  // /echo matches neither list, so it continues with the extra header.
  EXPECT_EQ(evaluate("fetch('/echo').then(r => r.json()).then(h => h['x-trace'])"), "1");
  // A page load is intercepted like a fetch, and the block shows as the browser's net error.
  json blocked = session->tabs().navigateAndSummarize(site.url("/api/orders"));
  EXPECT_NE(blocked.dump().find("net::ERR_BLOCKED_BY_CLIENT"), std::string::npos) << blocked.dump();

  // No control is set again from here: the session has to repeat them on the new tab's connection.
  json opened = session->tabs().newTab(site.url("/page.html"));
  ASSERT_EQ(opened.value("status", ""), "switched") << opened.dump();
  EXPECT_EQ(evaluate("innerWidth"), 390) << "the new tab is emulated";
  EXPECT_EQ(evaluate("navigator.userAgent"), "VexaPhone/1.0");
  EXPECT_EQ(fetchStatus("/api/orders"), "failed") << "and intercepted";
  EXPECT_EQ(evaluate("fetch('/echo').then(r => r.json()).then(h => h['x-trace'])"), "1");

  EXPECT_EQ(session->emulation().clearEmulation(), json({{"ok", true}, {"cleared", true}}));
  EXPECT_EQ(session->emulation().clearInterception(), json({{"ok", true}, {"cleared", true}}));
  EXPECT_EQ(evaluate("navigator.userAgent"), defaultAgent);
  // The width of the real window is not known here, only that it is no longer 390.
  EXPECT_NE(evaluate("innerWidth"), 390);
  EXPECT_EQ(fetchStatus("/api/orders"), "200");
}

}  // namespace
}  // namespace vexa
