// One page read in the research window of a real headless Chromium, its
// paragraphs and links chosen by a stand-in embedding engine whose scores
// the test sets.
#include <gtest/gtest.h>

#include "research/log_lines.h"
#include "research/research_pipeline.h"
#include "research/research_window_fixture.h"
#include "research/scored_engine.h"

namespace vexa::research::testing {
namespace {

// Runs the pipeline's page read against fixture pages, with scores fixed by text so that the
// choice of paragraphs and links can be predicted.
class ChromeExtraction : public ResearchWindowTest {
 protected:
  // Opens a fresh one-tab window for the read, since extractWithChrome navigates a tab that must
  // already exist. The guard is opted out because the fixture pages are served locally.
  PageExtract extract(EmbeddingEngine& engine, const std::string& url) {
    ResearchPipeline pipeline(coordinator(engine), engine, SearchEngine::at(site_->url("/search")),
                              AddressGuard::optedOut());
    EXPECT_TRUE(coordinator_->openWindow(1));
    return pipeline.extractWithChrome(url, "vexa-research", kQuery);
  }
};

// The page content script reads a detached copy, whose text is its source
// text: line breaks come from the page's source, as on real pages.
// Candidates named by a letter and a number, each scored by its name.
struct Candidate {
  std::string name;
  float score;
};

// The sentence is long enough to count as a candidate, and its "Passage" and name are what the
// score rules match.
std::string paragraphOf(const std::string& name) { return "Passage " + name + " on how fast a kettle boils water."; }

// Each case takes another branch of the choice: enough passing, too few passing, and more than the
// limit.
TEST_F(ChromeExtraction, ChoosesParagraphsAboveHalfOrElseTheBestFive) {
  struct Case {
    const char* name;
    std::vector<Candidate> candidates;  // in page order
    std::vector<std::string> chosen;    // best first
  };
  std::vector<Candidate> threeOfTwelve, twoPassing, fifteen;
  for (int i = 1; i <= 12; ++i) {
    // A9 sits exactly on 0.5 and must be kept, as the threshold is inclusive. Best first, that
    // gives A4 (0.9), A11 (0.6), A9 (0.5).
    float score = i == 4 ? 0.9f : i == 9 ? 0.5f : i == 11 ? 0.6f : 0.1f;
    threeOfTwelve.push_back({"A" + std::to_string(i), score});
  }
  // B1 to B6 score 0.05 to 0.30, so only B7 and B8 pass. Two are too few, and B6, B5 and B4 fill
  // up the five.
  for (int i = 1; i <= 8; ++i) twoPassing.push_back({"B" + std::to_string(i), i == 7 ? 0.8f : i == 8 ? 0.7f : 0.05f * i});
  // The scores run from 0.51 to 0.65. All fifteen pass, and the cap of ten cuts off C5 and below.
  for (int i = 1; i <= 15; ++i) fifteen.push_back({"C" + std::to_string(i), 0.5f + 0.01f * i});
  const Case kCases[] = {
      {"three of twelve at 0.5 or more", threeOfTwelve, {"A4", "A11", "A9"}},
      {"two passing: the best five", twoPassing, {"B7", "B8", "B6", "B5", "B4"}},
      {"fifteen passing: the best ten", fifteen, {"C15", "C14", "C13", "C12", "C11", "C10", "C9", "C8", "C7", "C6"}},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string body;
    std::vector<std::pair<std::string, float>> rules;
    for (const auto& candidate : c.candidates) {
      body += "<p>" + paragraphOf(candidate.name) + "</p>\n";
      // The space after the name keeps the rule for A1 from also matching A10, A11 and A12.
      rules.emplace_back("Passage " + candidate.name + " ", candidate.score);
    }
    std::string path = "/candidates" + std::to_string(n++);
    site_->addRoute(path, "text/html", page("Candidates", body + "<p>too short to count</p>"));
    auto engine = scoredEngine(rules);
    // From here on page is the extract and hides the helper of the same name, so the route has to
    // be built before.
    auto page = extract(*engine, siteURL("site.test", path));
    std::vector<std::string> expected;
    for (const auto& name : c.chosen) expected.push_back(paragraphOf(name));
    EXPECT_EQ(page.paragraphs, expected);
    EXPECT_EQ(page.title, "Candidates");
  }
}

// Reads a page reached through a redirect to another host, with paragraphs and links that must be
// left out for different reasons.
TEST_F(ChromeExtraction, KeepsLinksAtHalfOrAboveAndFollowsRedirects) {
  std::string body = "<main><p>" + paragraphOf("D1") + "</p>\n<nav><p>" + paragraphOf("N1") + "</p></nav>\n" +
                     "<a href=\"/seventy\">Seventy percent link</a>\n<a href=\"/twenty\">Twenty percent link</a>\n"
                     "<a href=\"/tiny\">Tiny</a>\n<a href=\"" + site_->url("/engine-page") + "\">Engine page link</a>\n"
                     "</main>\n<p>" + paragraphOf("Outside") + "</p>";
  site_->addRoute("/final", "text/html", page("Final page", body));
  site_->addRoute("/moved", vexa::testing::FixtureHttpServer::Response{
                                .status = 302, .headers = {{"Location", siteURL("www.site.test", "/final")}}});
  // The nav and outside paragraphs match "Passage" at 0.6, and the engine link scores 0.9. Their
  // absence from the result therefore shows that they were dropped before ranking, not for a low
  // score.
  auto engine = scoredEngine({{"Seventy", 0.7f}, {"Twenty", 0.2f}, {"Engine", 0.9f}, {"Passage", 0.6f}});
  vexa::testing::LogCapture log;
  auto page = extract(*engine, siteURL("site.test", "/moved"));
  EXPECT_EQ(page.title, "Final page");
  EXPECT_EQ(page.url, siteURL("www.site.test", "/final"));
  // One candidate is too few for the threshold rule, so the best five of one are taken, which is
  // D1 itself.
  EXPECT_EQ(page.paragraphs, std::vector<std::string>{paragraphOf("D1")});
  // The relative link is resolved against the final host, not the one first asked for.
  EXPECT_EQ(page.links, json::array({{{"url", siteURL("www.site.test", "/seventy")}, {"text", "Seventy percent link"}}}));
  // The page moved to www.site.test, whose name holds site.test: the tab is found.
  EXPECT_EQ(taggedMessages(log, "auto-research"),
            (std::vector<std::string>{"  Extract from 'site.test': keys=[\"b\", \"t\", \"u\"], t=Final page, err=none",
                                      "  1\u21921 paragraphs, 2\u21921 links"}));
}

// Covers a page whose paragraphs are all too short, then a page that never loads.
TEST_F(ChromeExtraction, APageWithoutCandidatesGivesTitleAndAddressOnly) {
  site_->addRoute("/short-lines", "text/html", page("Short", "<p>only short lines</p>\n<p>thirty characters exactly!!!!</p>"));
  auto engine = scoredEngine({{"", 0.9f}});
  vexa::testing::LogCapture log;
  auto page = extract(*engine, siteURL("site.test", "/short-lines"));
  EXPECT_EQ(page.title, "Short");
  EXPECT_TRUE(page.paragraphs.empty());
  // The only line is the one about the extract, as the read returns before the paragraph and link
  // counts are logged.
  EXPECT_EQ(taggedMessages(log, "auto-research").size(), 1u);

  // The page does not load, so no tab shows its host: the error names it.
  auto& research = *coordinator_;
  // The coordinator and its window are still open from the read above. A current marker takes
  // precedence over the fallback passed below, so this one makes the navigation miss its tab.
  research.setCurrentTab("no-such-tab");
  vexa::testing::LogCapture second;
  ResearchPipeline pipeline(research, *engine, SearchEngine::at(site_->url("/search")), AddressGuard::optedOut());
  auto missing = pipeline.extractWithChrome("http://nowhere.test/", "vexa-research", kQuery);
  // The error answer has neither "t" nor "raw", so the requested address is returned unchanged.
  EXPECT_EQ(missing.url, "http://nowhere.test/");
  EXPECT_EQ(taggedMessages(second, "auto-research"),
            std::vector<std::string>{
                "  Extract from 'nowhere.test': keys=[\"error\"], t=nil, err=no tab matching 'nowhere.test'"});
}

}  // namespace
}  // namespace vexa::research::testing
