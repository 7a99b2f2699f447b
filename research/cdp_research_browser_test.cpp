/*
 * Runs the research window in a browser against a fixture HTTP server and compares the JSON
 * answers a caller gets, word for word where the text is fixed. Each test sets its routes first,
 * opens a window through the coordinator with openWindow or start, and then navigates, lists tabs
 * or runs scripts. The calls share one piece of state, the current tab marker: a successful
 * navigation in place moves it to the page's final host, while a new tab or a failed load leaves
 * it as it was. Steps within a test therefore build on one another and cannot be reordered freely.
 */
#include "research/cdp_research_browser.h"

#include <gtest/gtest.h>

#include <thread>

#include "browser/testing/ports.h"
#include "research/address_guard.h"
#include "research/research_window_fixture.h"

namespace vexa::research::testing {
namespace {

using WindowSession = ResearchWindowTest;
using vexa::testing::FixtureHttpServer;

// Reads document.cookie on one host from three places: the window that received the cookie, a tab
// of the default context, and a second window opened after the first closed. Path=/ covers
// /cookie-free too, so the empty answers come from the separate contexts and not from the path.
TEST_F(WindowSession, ThreeTabsOpenInAContextOfTheirOwnWhoseCookiesGoWithIt) {
  site_->addRoute("/cookie", FixtureHttpServer::Response{
                                 .body = page("Cookie", "<p>set</p>"),
                                 .headers = {{"Set-Cookie", "research=secret; Path=/"}}});
  site_->addRoute("/cookie-free", "text/html", page("Free", "<p>no cookie set here</p>"));
  auto& research = coordinator();
  ASSERT_TRUE(research.openWindow(3));
  EXPECT_FALSE(window_->browserContextId().empty());
  json tabs = research.listTabs();
  EXPECT_EQ(tabs["count"], 3);
  // The fragments keep blank tabs apart: the first tab carries the research marker, the extra ones
  // are numbered from 1 in opening order.
  EXPECT_EQ(tabs["tabs"][0]["url"], "about:blank#vexa-research");
  EXPECT_EQ(tabs["tabs"][1]["url"], "about:blank#vexa-tab1");
  EXPECT_EQ(tabs["tabs"][2]["url"], "about:blank#vexa-tab2");

  ASSERT_EQ(research.navigate(site_->url("/cookie"), false)["status"], "navigated");
  // A script result that is plain text and not a JSON object comes back under "raw".
  EXPECT_EQ(research.runJavaScript("document.cookie"), json({{"raw", "research=secret"}}));
  // This tab loads the same host, so it would show the cookie if both contexts shared one store.
  auto outside = defaultContextTab(site_->url("/cookie-free"));
  ASSERT_TRUE(outside);
  EXPECT_EQ(evaluate(*outside, "document.cookie"), "");

  research.closeWindow();
  EXPECT_FALSE(research.isActive());
  // Closing ends only the research window's own tabs.
  EXPECT_EQ(evaluate(*outside, "location.pathname"), "/cookie-free");
  // The new window visits /cookie-free because loading /cookie would set the cookie again and hide
  // a leftover one.
  ASSERT_TRUE(research.openWindow(1));
  ASSERT_EQ(research.navigate(site_->url("/cookie-free"), false)["status"], "navigated");
  EXPECT_EQ(research.runJavaScript("document.cookie"), json({{"raw", ""}}));
}

// Walks one session from start to end. The marker and the tabs left by each step are the starting
// point of the next, so the expected values depend on the order.
TEST_F(WindowSession, AnswersTheSessionOperations) {
  site_->addRoute("/first", "text/html", page("First", "<p>one</p>"));
  site_->addRoute("/second", "text/html", page("Second", "<p>two</p>"));
  site_->addRoute("/moved", FixtureHttpServer::Response{
                                .status = 302, .body = "", .headers = {{"Location", siteURL("www.site.test", "/second")}}});
  auto& research = coordinator();
  const std::string startedHint =
      "Incognito window open. Use web { action: 'navigate', path: 'URL' } to browse \u2014 it targets this window. "
      "Use web { action: 'content' } to read pages (content is auto-filtered to sections relevant to your intent). "
      "Use web { action: 'js', js: '...' } to extract data. Call web { action: 'research_end' } when done \u2014 "
      "this closes the window and clears all cookies.";
  EXPECT_EQ(research.start("compare kettles"),
            json({{"status", "started"}, {"intent", "compare kettles"}, {"hint", startedHint}}));
  // A second start changes nothing: it reports the open session, and the intent stays that of the
  // first call.
  EXPECT_EQ(research.start("another"),
            json({{"status", "already_active"},
                  {"hint", "Research session already open. Use navigate/content/js to browse, then research_end to "
                           "close."}}));
  EXPECT_EQ(research.intent(), "compare kettles");

  // "path" is the address asked for and "url" the one the tab ended on. They agree here and differ
  // after the redirect below.
  json first = research.navigate(site_->url("/first"), false);
  EXPECT_EQ(first, json({{"status", "navigated"}, {"path", site_->url("/first")}, {"new_tab", false},
                         {"title", "First"}, {"url", site_->url("/first")}}));
  // The marker is the host alone, without the fixture server's port.
  EXPECT_EQ(research.currentTabUrl(), "127.0.0.1");

  // site.test answers from www.site.test: the marker follows to the final host.
  json moved = research.navigate(siteURL("site.test", "/moved"), false);
  EXPECT_EQ(moved, json({{"status", "navigated"}, {"path", siteURL("site.test", "/moved")}, {"new_tab", false},
                         {"title", "Second"}, {"url", siteURL("www.site.test", "/second")}}));
  EXPECT_EQ(research.currentTabUrl(), "www.site.test");

  json opened = research.navigate(site_->url("/first"), true);
  EXPECT_EQ(opened["new_tab"], true) << opened.dump();
  EXPECT_EQ(opened["title"], "First");
  EXPECT_EQ(research.trackedTabUrls(), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(research.currentTabUrl(), "www.site.test");
  // In place still means the research tab, the first one.
  ASSERT_EQ(research.navigate(siteURL("www.site.test", "/first"), false)["title"], "First");
  json tabs = research.listTabs();
  ASSERT_EQ(tabs["count"], 2);
  EXPECT_EQ(tabs["tabs"][0], json({{"url", siteURL("www.site.test", "/first")}, {"title", "First"}}));
  EXPECT_EQ(tabs["tabs"][1], json({{"url", site_->url("/first")}, {"title", "First"}}));

  EXPECT_EQ(research.end(),
            json({{"status", "ended"}, {"note", "Incognito window closed. All cookies and browsing data cleared."}}));
  EXPECT_FALSE(research.intent());
  // Once the session has ended, a repeated end and the other operations tried here all give this
  // one error.
  const json noSession = {{"error", "no research session active"}};
  EXPECT_EQ(research.end(), noSession);
  EXPECT_EQ(research.navigate(site_->url("/first"), false), noSession);
  EXPECT_EQ(research.listTabs(), noSession);
  EXPECT_EQ(research.runJavaScript("1"), noSession);
}

// Covers two kinds of failure: a load that fails in a tab that exists, and a marker that matches
// no tab.
TEST_F(WindowSession, AMissingTabOrAFailedNavigationLeavesTheMarkerAlone) {
  auto& research = coordinator();
  ASSERT_EQ(research.start("x")["status"], "started");
  // The refusal expected below depends on nothing listening on this port.
  uint16_t closedPort = vexa::testing::freePortRange(1);
  json refused = research.navigate("http://127.0.0.1:" + std::to_string(closedPort) + "/", false);
  EXPECT_EQ(refused, json({{"error", "navigation failed: net::ERR_CONNECTION_REFUSED"}}));
  json bad = research.navigate("not a url", false);
  // rfind with position 0 tests for a prefix, as the browser's wording after it is not fixed here.
  EXPECT_EQ(bad.value("error", "").rfind("navigation failed: ", 0), 0u) << bad.dump();
  // After both failures the tab shows its marked blank address again. If it stayed on an error
  // page, the marker would no longer find it.
  EXPECT_EQ(research.currentTabUrl(), "about:blank#vexa-research");
  json tabs = research.listTabs();
  ASSERT_EQ(tabs["count"], 1);
  EXPECT_EQ(tabs["tabs"][0]["url"], "about:blank#vexa-research");
  // The failed new tab is closed again, so the count stays at one.
  json opened = research.navigate("http://127.0.0.1:" + std::to_string(closedPort) + "/", true);
  EXPECT_EQ(opened, refused);
  EXPECT_EQ(research.listTabs()["count"], 1);

  // With an unknown marker the error names the tab for a navigation in place and the window for a
  // new tab. The session itself is still active, so the listing is empty and not an error.
  research.setCurrentTab("no-such-tab");
  EXPECT_EQ(research.navigate(site_->url("/first"), false),
            json({{"error", "research tab not found \u2014 it may have been closed"}}));
  EXPECT_EQ(research.navigate(site_->url("/first"), true),
            json({{"error", "research window not found \u2014 it may have been closed"}}));
  EXPECT_EQ(research.currentTabUrl(), "no-such-tab");
  EXPECT_TRUE(research.trackedTabUrls().empty());
  EXPECT_EQ(research.listTabs(), json({{"tabs", json::array()}, {"count", 0}}));
}

// A page that a redirect, a frame, an image or its own script sends towards an
// internal address: the window refuses each of those requests, so the
// internal server sees none, while the public page itself loads.
TEST_F(WindowSession, GuardedRequestsNeverReachAnInternalAddress) {
  FixtureHttpServer internal({}, "127.0.0.2");
  internal.addRoute("/secret", "text/html", page("Secret", "<p>internal</p>"));
  const std::string inside = "http://127.0.0.2:" + std::to_string(internal.port());
  site_->addRoute("/hop", FixtureHttpServer::Response{.status = 302, .headers = {{"Location", inside + "/secret"}}});
  // The title tells how the fetch settled. A cross-origin fetch can also be rejected after its
  // request was sent, when the answer lacks CORS headers, so the request log checked at the end is
  // the real proof.
  site_->addRoute("/scripted", "text/html",
                  page("Scripted", "<iframe src='" + inside + "/frame'></iframe><img src='" + inside + "/img'>"
                                   "<script>fetch('" + inside + "/beacon').then(() => { document.title = 'reached'; },"
                                   " () => { document.title = 'refused'; });</script>"));
  auto guard = AddressGuard::forTests({}, {"127.0.0.1"});
  // Set before start because the guard takes effect for tabs reached after the call. The lambda
  // holds its own copy of the guard.
  window_->guardRequests([guard](const std::string& url) { return guard.admitsURL(url); });
  auto& research = coordinator();
  ASSERT_EQ(research.start("x")["status"], "started");

  json hopped = research.navigate(site_->url("/hop"), false);
  EXPECT_EQ(hopped.value("error", "").rfind("navigation failed: net::ERR_", 0), 0u) << hopped.dump();
  json scripted = research.navigate(site_->url("/scripted"), false);
  EXPECT_FALSE(scripted.contains("error")) << scripted.dump();
  std::string title;
  // The fetch may settle after navigate has answered, so the title is polled every 50 ms for up to
  // 20 seconds.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < deadline && title != "refused" && title != "reached";
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    // A busy browser may answer a listing without the tab for a moment.
    json tabs = research.listTabs().value("tabs", json::array());
    if (!tabs.empty() && tabs[0].is_object()) title = tabs[0].value("title", "");
  }
  EXPECT_EQ(title, "refused");
  // The streamed part is evaluated only when the check fails, which means front() is not called on
  // an empty list.
  EXPECT_TRUE(internal.requests().empty()) << internal.requests().front().target;
}

// Checks how script results are turned into answers, and that a pattern is matched against the
// window's own tabs alone.
TEST_F(WindowSession, PageScriptsAnswerTheirValue) {
  site_->addRoute("/default-only", "text/html", page("Elsewhere", "<p>outside</p>"));
  auto outside = defaultContextTab(site_->url("/default-only"));
  ASSERT_TRUE(outside);
  auto& research = coordinator();
  ASSERT_EQ(research.start("x")["status"], "started");
  struct Case {
    const char* script;
    json answer;
  };
  // An object, or a string holding one as JSON, becomes the answer itself. Other values are
  // wrapped as text under "raw", so [1, 'two'] gives the string [1,"two"]. A thrown error and
  // undefined both count as no result, while an empty string is still a result.
  const Case kCases[] = {
      {"({a: 1, b: [true, null]})", {{"a", 1}, {"b", {true, nullptr}}}},
      {"JSON.stringify({error: 'kept as the page gave it'})", {{"error", "kept as the page gave it"}}},
      {"[1, 'two']", {{"raw", "[1,\"two\"]"}}},
      {"'plain words'", {{"raw", "plain words"}}},
      {"''", {{"raw", ""}}},
      {"(function(){ throw new Error('boom'); })()", {{"error", "no result"}}},
      {"void 0", {{"error", "no result"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(research.runJavaScript(c.script), c.answer);
  }
  // The outside tab's address does contain default-only, but it lies in the default context and
  // must not be found.
  EXPECT_EQ(research.runJavaScript("document.title", std::string("default-only")),
            json({{"error", "no tab matching 'default-only'"}}));
  EXPECT_EQ(research.runJavaScript("location.href", std::string("vexa-research")),
            json({{"raw", "about:blank#vexa-research"}}));
}

}  // namespace
}  // namespace vexa::research::testing
