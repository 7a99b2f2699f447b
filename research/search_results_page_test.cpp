// The results page read on a real headless Chromium: a loopback stand-in
// for the search engine, its results on a second loopback name.
#include <gtest/gtest.h>

#include "research/research_pipeline.h"
#include "research/research_window_fixture.h"

namespace vexa::research::testing {
namespace {

// Pipelines are made one at a time: each call to pipeline, and so to searched, replaces pipeline_
// and destroys the one before, so a reference from an earlier call must not be used afterwards.
class ResultsPage : public ResearchWindowTest {
 protected:
  ResearchPipeline& pipeline(const std::string& enginePath) {
    pipeline_ = std::make_unique<ResearchPipeline>(coordinator(), unloaded_,
                                                   SearchEngine::at(site_->url(enginePath)), AddressGuard::optedOut(),
                                                   ResearchWaits{});
    return *pipeline_;
  }
  // Opens the window and loads the engine's page in its research tab.
  ResearchPipeline& searched(const std::string& enginePath, const std::string& html) {
    site_->addRoute(enginePath, "text/html", html);
    auto& research = pipeline(enginePath);
    // Runs again for every row of a test's table, so openWindow has to succeed on repeated calls
    // too.
    EXPECT_TRUE(coordinator_->openWindow(1));
    // navigateTab also records the tab as current under the address's host. The readers take their
    // marker from there, so they can only follow this call.
    research.navigateTab(site_->url(enginePath) + "?q=x", "vexa-research");
    return research;
  }
  // Both arguments go into the HTML unescaped, so callers pass ready markup and a URL without
  // quotes.
  static std::string result(const std::string& url, const std::string& inside) {
    return "<a data-ved=\"r\" href=\"" + url + "\">" + inside + "</a>";
  }

  std::unique_ptr<ResearchPipeline> pipeline_;
};

// Left as they are, "&" and "#" would end the value early and "+" would read as a space. The "é"
// becomes two escapes, %C3%A9, for its two UTF-8 bytes. The base has no "?", so the parameter
// starts with "?q=".
TEST_F(ResultsPage, TheAddressCarriesTheQueryAsOneFormValue) {
  auto engine = SearchEngine::at("https://search.example/search");
  EXPECT_EQ(engine.domain, "search.example");
  EXPECT_EQ(engine.resultsPageAddress("kettle & tea = +1 #2 café/x?"),
            "https://search.example/search?q=kettle%20%26%20tea%20%3D%20%2B1%20%232%20caf%C3%A9%2Fx%3F");
}

TEST_F(ResultsPage, OverviewLosesItsSourceChipsAndItsShowAll) {
  const std::string hundred(100, 'o');
  const std::string longText = "Kettles boil a litre of water in about three minutes, faster than a pan on a hob does.";
  struct Case {
    const char* name;
    std::string block;  // the overview's lines
    std::optional<std::string> overview;
  };
  // The length is measured before the chips are cut. "chips only" has 109 characters and four line
  // breaks, 113 in all, so it passes the limit of 100 and then trims down to an empty string, not
  // to nullopt. In "chips and show all" the three line breaks left in the middle are those around
  // the two removed chip lines.
  const Case kCases[] = {
      {"exactly 100 characters", "<div>" + hundred + "</div>", std::nullopt},
      {"101 characters", "<div>" + hundred + "!</div>", hundred + "!"},
      {"chips and show all",
       "<div>" + longText + "</div><div>Wikipedia +3</div><div>Which Magazine +12</div><div>" + longText +
           "</div><div>Reddit +2</div><div>Show all</div>",
       longText + "\n\n\n" + longText},
      {"chips only", "<div>Wikipedia +3</div><div>Which Magazine +12</div><div>The Kettle Review Site +40</div>"
                     "<div>Another Long Source Name +7</div><div>Yet Another Source Name +5</div>",
       ""},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A path of its own for each row, so no row can be served the page of an earlier one.
    std::string path = "/overview" + std::to_string(n++);
    auto& research = searched(path, page("Results", "<div id=\"m-x-content\">" + c.block + "</div>"));
    EXPECT_EQ(research.extractAIOverview(), c.overview);
  }
  auto& research = searched("/no-overview", page("Results", "<p>nothing here</p>"));
  EXPECT_EQ(research.extractAIOverview(), std::nullopt);
}

TEST_F(ResultsPage, ResultsKeepTheirLimitAndLeaveOutEngineVideoRepeatsAndShortTitles) {
  // Alpha's link offers a 60-character span first and a 250-character block after it. The block is
  // the expected snippet, cut to 200 characters.
  std::string other = siteURL("site.test", "");
  std::string snippet60(60, 's'), snippet250(250, 'v');
  std::string html = page(
      "Results",
      result(other + "/alpha", "<h3>Alpha result</h3><span>short</span><span>" + snippet60 +
                                   "</span><div class=\"VwiC3b\">" + snippet250 + "</div><span>" +
                                   std::string(50, 'z') + "</span>") +
          result(site_->url("/self"), "<h3>The engine itself</h3>") +
          result("https://www.youtube.com/watch?v=1", "<h3>A video</h3>") +
          result(other + "/alpha", "<h3>Alpha again</h3>") + result(other + "/short", "<h3>Abc</h3>") +
          result("mailto:someone@site.test", "<h3>Write to us</h3>") +
          result(other + "/plain", "Plain link text as the title") +
          result(other + "/gamma", "<h3>Gamma result</h3>"));
  auto& research = searched("/results", html);
  const json alpha = {{"url", other + "/alpha"}, {"title", "Alpha result"}, {"snippet", snippet250.substr(0, 200)}};
  // With no h3 in the link, its own text becomes the title, and the snippet is an empty string
  // rather than a missing field.
  const json plain = {{"url", other + "/plain"}, {"title", "Plain link text as the title"}, {"snippet", ""}};
  const json gamma = {{"url", other + "/gamma"}, {"title", "Gamma result"}, {"snippet", ""}};
  struct Case {
    int64_t limit;
    std::vector<json> results;
  };
  // Five rejected links stand between alpha and plain, so the limit of 2 shows that only kept
  // results count towards it. The limit of -1 is raised to 0 before the script is built.
  const Case kCases[] = {{10, {alpha, plain, gamma}}, {2, {alpha, plain}}, {0, {}}, {-1, {}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(research.extractSearchResults(c.limit), c.results);
  }
}

// Two queries' results pages on one host: each reader reads the page its
// own navigation loaded, not the first tab of that host.
TEST_F(ResultsPage, ReadersReadTheTabTheLastSearchLoaded) {
  std::string other = siteURL("site.test", "");
  site_->addRoute("/first-query", "text/html", page("One", result(other + "/one", "<h3>First query result</h3>")));
  site_->addRoute("/second-query", "text/html", page("Two", result(other + "/two", "<h3>Second query result</h3>")));
  auto& research = pipeline("/first-query");
  ASSERT_TRUE(coordinator_->openWindow(2));
  research.navigateTab(site_->url("/first-query"), "vexa-research");
  // The marker is the bare host, without port or path, so both pages of this test share it.
  EXPECT_EQ(coordinator_->currentTabUrl(), "127.0.0.1");
  research.navigateTab(site_->url("/second-query"), "vexa-tab1");
  // Since the host fits both tabs, only the tab that navigateTab handed to setCurrentTab can lead
  // to the second page.
  auto results = research.extractSearchResults(5);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["title"], "Second query result");
  json tabs = coordinator_->listTabs();
  ASSERT_EQ(tabs["count"], 2);
  EXPECT_EQ(tabs["tabs"][0]["url"], site_->url("/first-query"));
  EXPECT_EQ(tabs["tabs"][1]["url"], site_->url("/second-query"));

  // An address without a host moves no marker.
  research.navigateTab("about:blank", "127.0.0.1");
  // navigateTab loads the page first and returns only when it finds no host, so the current tab
  // stays as it was.
  EXPECT_EQ(coordinator_->currentTabUrl(), "127.0.0.1");
}

}  // namespace
}  // namespace vexa::research::testing
