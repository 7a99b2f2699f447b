// Reading pages over HTTP from real loopback servers, behind the address
// guard and opted out of it.
#include <gtest/gtest.h>

#include "browser/testing/fixture_http_server.h"
#include "research/fake_search_window.h"
#include "research/log_lines.h"
#include "research/research_pipeline.h"
#include "research/research_window_fixture.h"
#include "research/scored_engine.h"

namespace vexa::research {
namespace {

using vexa::testing::FixtureHttpServer;

// The paragraph holds exactly the given number of letters and the title stands in the head, so the
// Markdown kept should be that many x's and nothing else.
std::string article(size_t characters) {
  return "<html><head><title>Article</title></head><body><p>" + std::string(characters, 'x') + "</p></body></html>";
}

// Each fetch builds a pipeline of its own over the shared window, engine and coordinator, so the
// calls within one test differ only in URL and guard. A route must be added to site_ before the
// fetch that asks for it.
class HttpFetch : public ::testing::Test {
 protected:
  std::optional<HttpPage> fetch(const std::string& url, AddressGuard guard) {
    ResearchPipeline pipeline(coordinator_, *engine_, SearchEngine::at("http://engine.test/search"), std::move(guard));
    return pipeline.fetchHTTP(url);
  }

  FixtureHttpServer site_;
  testing::FakeSearchWindow window_;
  std::unique_ptr<EmbeddingEngine> engine_ = testing::scoredEngine({{"", 1.0f}});
  // Built from window_ and *engine_, so it must stay declared after both: members are initialised
  // in the order of their declaration.
  ResearchCoordinator coordinator_{window_, *engine_};
};

TEST_F(HttpFetch, KeepsOnlyWholeReadablePagesOfStatus200) {
  // These three pin the length rule: 499 characters give no page, 500 are kept whole, and 30000
  // are cut to the first 20000.
  site_.addRoute("/499", "text/html", article(499));
  site_.addRoute("/500", "text/html", article(500));
  site_.addRoute("/30000", "text/html", article(30000));
  // The bodies with a refused status have 600 characters, enough to be kept, so the status alone
  // can be the reason for their refusal. 201 shows that other 2xx answers are refused too.
  site_.addRoute("/404", FixtureHttpServer::Response{.status = 404, .body = article(600)});
  site_.addRoute("/500-status", FixtureHttpServer::Response{.status = 500, .body = article(600)});
  site_.addRoute("/201", FixtureHttpServer::Response{.status = 201, .body = article(600)});
  // The byte E9 is an accented e in ISO-8859-1, but before a blank it is not valid UTF-8. Such a
  // page is refused rather than converted, although its 600 x's would be long enough.
  site_.addRoute("/latin1", "text/html; charset=iso-8859-1", "<p>caf\xe9 " + std::string(600, 'x') + "</p>");
  // A relative Location must be resolved against the URL that answered; the page kept is then the
  // one of /500.
  site_.addRoute("/moved", FixtureHttpServer::Response{.status = 302, .headers = {{"Location", "/500"}}});
  // A redirect may not leave HTTP: a file URL as its target gives no page.
  site_.addRoute("/to-file", FixtureHttpServer::Response{.status = 302, .headers = {{"Location", "file:///etc/hostname"}}});
  struct Case {
    const char* path;
    std::optional<size_t> characters;  // of the Markdown kept
  };
  const Case kCases[] = {
      {"/499", std::nullopt}, {"/500", 500},          {"/30000", 20000},       {"/404", std::nullopt},
      {"/500-status", std::nullopt}, {"/201", std::nullopt}, {"/latin1", std::nullopt}, {"/moved", 500},
      {"/to-file", std::nullopt},    {"/missing", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto page = fetch(site_.url(c.path), AddressGuard::optedOut());
    ASSERT_EQ(page.has_value(), c.characters.has_value());
    // The assertion above has tied the two optionals together, so from here on c.characters holds
    // a number too.
    if (!page) continue;
    EXPECT_EQ(page->title, "Article");
    EXPECT_EQ(page->markdown, std::string(*c.characters, 'x'));
  }
  // Text that is no URL gives an empty result, not an exception.
  EXPECT_FALSE(fetch("not a url", AddressGuard::optedOut()));
}

TEST_F(HttpFetch, SendsTheFixedUserAgentAndNoOtherHeader) {
  site_.addRoute("/page", "text/html", article(600));
  ASSERT_TRUE(fetch(site_.url("/page"), AddressGuard::optedOut()));
  auto requests = site_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/page");
  // The whole map is compared, so any header the HTTP client adds by itself, such as Accept, fails
  // the test.
  EXPECT_EQ(requests[0].headers, (std::map<std::string, std::string>{
                                     {"host", "127.0.0.1:" + std::to_string(site_.port())},
                                     {"user-agent", ResearchPipeline::kUserAgent}}));
}

TEST_F(HttpFetch, TheGuardRefusesLocalAddressesOnEveryHop) {
  // A second server on another loopback address, which the test treats as public.
  FixtureHttpServer outside({}, "127.0.0.2");
  outside.addRoute("/page", "text/html", article(600));
  outside.addRoute("/to-loopback", FixtureHttpServer::Response{.status = 302, .headers = {{"Location", site_.url("/page")}}});
  site_.addRoute("/page", "text/html", article(600));
  const auto guard = AddressGuard::forTests({{"loop.test", "127.0.0.1"}}, {"127.0.0.2"});

  std::string port = std::to_string(site_.port());
  // Four ways to the same local server: its IPv4 address, the IPv6 loopback address, a name that
  // resolves to loopback, and a redirect from a server that the guard admits.
  for (const std::string& url : std::vector<std::string>{site_.url("/page"), "http://[::1]:" + port + "/page", "http://loop.test:" + port + "/page",
                                outside.url("/to-loopback")}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(fetch(url, guard));
  }
  // An empty result could also come from a page thrown away after loading; only an empty request
  // list shows that nothing was sent. The streamed text is evaluated only on failure, when the
  // list has a front.
  EXPECT_TRUE(site_.requests().empty()) << site_.requests().front().target;
  // The public server answered the redirect, and serves its own page.
  EXPECT_TRUE(fetch(outside.url("/page"), guard));
  // One request for the refused redirect and one for the page: the first hop was really made, and
  // the refusal came at the second.
  ASSERT_EQ(outside.requests().size(), 2u);
  EXPECT_EQ(outside.requests()[0].target, "/to-loopback");
}

// The deep pass's page: over HTTP when its cleaned text is long enough,
// else read in the window.
TEST_F(HttpFetch, ADeepPageOf199CleanCharactersIsReadInTheWindow) {
  // The 200 d's alone would fall short of the 500 characters that fetchHTTP asks for. Twenty link
  // paragraphs lengthen both pages and are then cleaned away, so only the d's decide between HTTP
  // and the window.
  const std::string clutter = [] {
    std::string links;
    for (int i = 0; i < 20; ++i) links += "<p><a href=\"/share/" + std::to_string(i) + "\">share this</a></p>";
    return links;
  }();
  site_.addRoute("/199", "text/html", "<html><head><title>Deep</title></head><body><p>" + std::string(199, 'd') + "</p>" + clutter + "</body></html>");
  site_.addRoute("/200", "text/html", "<html><head><title>Deep</title></head><body><p>" + std::string(200, 'd') + "</p>" + clutter + "</body></html>");
  // The keys are those that the page content script answers with. Title and text differ from the
  // HTTP version, so the result tells which way the page was read.
  window_.pages[site_.url("/199")] = {{"t", "In the window"}, {"u", site_.url("/199")},
                                      {"b", "The window shows this page with its scripts run."}};
  ASSERT_TRUE(coordinator_.openWindow(1));
  ResearchPipeline pipeline(coordinator_, *engine_, SearchEngine::at("http://engine.test/search"),
                            AddressGuard::optedOut());
  // Capture begins just before the two fetches, so that the first tagged lines are theirs.
  vexa::testing::LogCapture log;
  auto fast = pipeline.fetchPage(site_.url("/200"), "vexa-research", {1.0f});
  EXPECT_EQ(fast.title, "Deep");
  EXPECT_EQ(fast.paragraphs, std::vector<std::string>{std::string(200, 'd')});
  auto slow = pipeline.fetchPage(site_.url("/199"), "vexa-research", {1.0f});
  EXPECT_EQ(slow.title, "In the window");
  // This text has 48 characters, far under 200: the length that sends a page to the window is not
  // asked of the window's own text.
  EXPECT_EQ(slow.paragraphs, std::vector<std::string>{"The window shows this page with its scripts run."});
  auto lines = testing::taggedMessages(log, "auto-research");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "  HTTP fast path: " + site_.url("/200"));
  EXPECT_EQ(lines[1], "  Chrome fallback: " + site_.url("/199"));
}

}  // namespace
}  // namespace vexa::research

namespace vexa::research::testing {
namespace {

// Pages that HTTP could not serve, opened together in the research window
// of a real headless Chromium.
class ChromeBatch : public ResearchWindowTest {
 protected:
  // Puts the results page into the window's single tab first, because the batch loads its first
  // URL in that tab. The window stays open after the return, so a test can still look at its tabs
  // through coordinator_.
  std::vector<PageExtract> batch(const std::vector<std::string>& urls, AddressGuard guard) {
    site_->addRoute("/engine", "text/html", page("Results", "<p>results</p>"));
    auto engine = scoredEngine({{"kettle", 0.9f}});
    ResearchPipeline pipeline(coordinator(*engine), *engine, SearchEngine::at(site_->url("/search")), std::move(guard),
                              ResearchWaits{.afterOpen = std::chrono::seconds(1), .afterSearch = std::chrono::seconds(2), .batchLoads = std::chrono::seconds(30)});
    EXPECT_TRUE(coordinator_->openWindow(1));
    pipeline.navigateTab(site_->url("/engine"), "vexa-research");
    return pipeline.fetchChromeBatch(urls, kQuery);
  }
  // The first line contains "kettle" and scores 0.9, above the threshold of 0.35; "menu" is far
  // too short for a candidate. Each such page therefore yields exactly one paragraph, which names
  // its page.
  static std::string kettlePage(const std::string& name) {
    return page(name, "<p>On " + name + " the kettle boils a litre in three minutes.</p>\n<p>menu</p>");
  }
};

TEST_F(ChromeBatch, EachPageIsReadFromTheTabItWasOpenedIn) {
  site_->addRoute("/one", "text/html", kettlePage("One"));
  site_->addRoute("/two", "text/html", kettlePage("Two"));
  site_->addRoute("/three", "text/html", kettlePage("Three"));
  // No rule of the engine matches this line, so it gets no embedding and the page no passage. It
  // is missing from the result, yet its tab is opened and counted below.
  site_->addRoute("/unrelated", "text/html", page("Unrelated", "<p>Nothing in these lines is scored at all.</p>"));
  // Two pages of one host, and a third on another name.
  std::vector<std::string> urls = {siteURL("site.test", "/one"), siteURL("site.test", "/two"),
                                   siteURL("www.site.test", "/three"), siteURL("site.test", "/unrelated")};
  auto pages = batch(urls, AddressGuard::optedOut());
  ASSERT_EQ(pages.size(), 3u);
  const char* names[] = {"One", "Two", "Three"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[i].title, names[i]);
    EXPECT_EQ(pages[i].url, urls[i]);
    EXPECT_EQ(pages[i].paragraphs,
              std::vector<std::string>{"On " + std::string(names[i]) + " the kettle boils a litre in three minutes."});
    EXPECT_TRUE(pages[i].links.empty());
  }
  // The first page took the results page's tab; every other opened one.
  coordinator_->setCurrentTab("site.test");
  // One URL that contains the marker is enough for the window to list all its tabs, so this counts
  // the unrelated page's tab as well.
  json tabs = coordinator_->listTabs();
  ASSERT_EQ(tabs["count"], 4);
  EXPECT_EQ(tabs["tabs"][0]["url"], urls[0]);
}

TEST_F(ChromeBatch, APageTheBrowserRedirectsToALocalAddressIsLeftOut) {
  site_->addRoute("/one", "text/html", kettlePage("One"));
  // The text would pass the ranking like that of /one, so only the guard can keep this page out.
  site_->addRoute("/secret", "text/html", kettlePage("Secret"));
  site_->addRoute("/hop", vexa::testing::FixtureHttpServer::Response{
                              .status = 302, .headers = {{"Location", site_->url("/secret")}}});
  // The guard takes site.test for a public address; the browser reaches it on loopback.
  auto pages = batch({siteURL("site.test", "/one"), siteURL("site.test", "/hop")},
                     AddressGuard::forTests({{"site.test", "127.0.0.2"}}, {"127.0.0.2"}));
  // The page that did not redirect is still read: one refused page does not spoil the batch.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].title, "One");
}

TEST_F(ChromeBatch, LocalPagesAreNeverOpenedBehindTheGuard) {
  site_->addRoute("/one", "text/html", kettlePage("One"));
  auto pages = batch({site_->url("/one"), siteURL("site.test", "/one")},
                     AddressGuard::forTests({{"site.test", "127.0.0.1"}}));
  EXPECT_TRUE(pages.empty());
  json tabs = coordinator_->listTabs();
  // Still one tab, and still on the results page: no refused URL was given a new tab or the
  // existing one.
  ASSERT_EQ(tabs["count"], 1);
  EXPECT_EQ(tabs["tabs"][0]["url"], site_->url("/engine"));
}

}  // namespace
}  // namespace vexa::research::testing
