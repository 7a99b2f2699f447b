// The run over a research window without a browser (its results page and
// pages set by the test), real HTTP fetches from a loopback server, and a
// stand-in embedding engine whose scores the test sets.
#include "research/research_pipeline.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "browser/testing/fixture_http_server.h"
#include "research/fake_search_window.h"
#include "research/log_lines.h"
#include "research/scored_engine.h"

namespace vexa::research::testing {
namespace {

using vexa::testing::FixtureHttpServer;

// The clutter links lengthen the page as fetched but do not count in its cleaned text: "Thin: "
// with 100 letters and 25 links is logged as 106 characters. A short page without them, such as
// "/script" below, yields no HTTP page at all.
std::string article(const std::string& title, const std::string& text, int clutterLinks = 0) {
  std::string body = "<p>" + text + "</p>";
  for (int i = 0; i < clutterLinks; ++i) body += "<p><a href=\"/share/" + std::to_string(i) + "\">share this</a></p>";
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

json result(const std::string& url, const std::string& title, const std::string& snippet) {
  return json{{"url", url}, {"title", title}, {"snippet", snippet}};
}

class Pipeline : public ::testing::Test {
 protected:
  // Scores: results by their snippets, queries and sections by their titles.
  void useEngine(std::vector<std::pair<std::string, float>> rules) { engine_ = scoredEngine(std::move(rules)); }
  // The pipeline is built anew for each run, so it uses the engine that the test set last. The
  // guard is opted out because the pages come from a loopback server, which a guard in force would
  // refuse. The two fixed pauses are zero; the batch limit stays, since it is an upper bound and
  // not a pause.
  json run(const json& arguments) {
    ResearchPipeline pipeline(coordinator_, *engine_, SearchEngine::at("http://engine.test/search"),
                              AddressGuard::optedOut(), ResearchWaits{.afterOpen = {}, .afterSearch = {}, .batchLoads = std::chrono::seconds(5)});
    return pipeline.run(arguments);
  }
  std::vector<std::string> messages() { return taggedMessages(log_, "auto-research"); }

  vexa::testing::LogCapture log_;
  FixtureHttpServer site_;
  FakeSearchWindow window_;
  std::unique_ptr<EmbeddingEngine> engine_ = scoredEngine({{"", 1.0f}});
  ResearchCoordinator coordinator_{window_, *engine_};
};

// The research window's requests: the configured results page's origin is
// always reached, as the user chose it; anything else only at a public address.
TEST(BrowserRequestGuard, AdmitsTheResultsPageAndPublicAddressesOnly) {
  auto admits = ResearchPipeline::browserRequestGuard(SearchEngine::at("http://127.0.0.1:8888/search"),
                                                      AddressGuard::forTests({{"public.test", "93.184.216.34"}}));
  // An empty function would throw when called below, so the test stops here if there is none.
  ASSERT_TRUE(admits);
  struct Case {
    const char* url;
    bool admitted;
  };
  // The first two share scheme, host and port with the results page and pass although they are
  // loopback addresses. The next two differ from it in the port or the scheme alone, and "[::1]"
  // in the host alone; each loses the exemption and is refused as not public.
  const Case cases[] = {
      {"http://127.0.0.1:8888/search?q=x", true},
      {"http://127.0.0.1:8888/static/app.js", true},
      {"http://127.0.0.1:8889/", false},
      {"https://127.0.0.1:8888/", false},
      {"http://public.test/page", true},
      {"http://169.254.169.254/latest/meta-data/", false},
      {"http://10.0.0.1/", false},
      {"http://[::1]:8888/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(admits(c.url), c.admitted) << c.url;
  EXPECT_FALSE(ResearchPipeline::browserRequestGuard(SearchEngine::at("http://127.0.0.1:8888/search"),
                                                     AddressGuard::optedOut()))
      << "an opted-out guard sets nothing on the window";
}

TEST_F(Pipeline, BadRequestsAnswerTheirErrorInOrder) {
  const json kIntentMissing = {{"error", "research requires 'intent'"}};
  const json kNotReady = {{"error", "embedding engine not ready \u2014 try again in a few seconds"}};
  struct Case {
    const char* name;
    json arguments;
    bool engineReady;
    bool windowOpens;
    json answer;
    int openings;
  };
  // Each case fails as early as its answer says. The first two also lack a ready engine, yet the
  // missing intent is reported; the fifth has neither engine nor window, yet the engine is
  // reported and no opening is tried.
  const Case kCases[] = {
      {"no intent", json::object(), false, true, kIntentMissing, 0},
      {"empty intent", {{"intent", ""}}, false, true, kIntentMissing, 0},
      {"intent not a text", {{"intent", 7}}, true, true, kIntentMissing, 0},
      {"arguments not an object", json::array({"kettles"}), true, true, kIntentMissing, 0},
      {"engine not ready", {{"intent", "kettles"}}, false, false, kNotReady, 0},
      {"no window", {{"intent", "kettles"}}, true, false, {{"error", "failed to open incognito Chrome window"}}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The window lives across the cases, so its counter starts again for each.
    window_.openings = 0;
    window_.opens = c.windowOpens;
    // An engine that was never loaded is not ready.
    engine_ = c.engineReady ? scoredEngine({{"", 1.0f}}) : std::make_unique<EmbeddingEngine>();
    EXPECT_EQ(run(c.arguments), c.answer);
    EXPECT_EQ(window_.openings, c.openings);
  }
  // An intent the engine gives no embedding for is as a missing engine.
  useEngine({{"other", 1.0f}});
  EXPECT_EQ(run({{"intent", "kettles"}}), kNotReady);
}

TEST_F(Pipeline, QueriesThatAreNotAListOfTextsAreTheIntentAlone) {
  // The null case stands for a request with no "queries" member at all. In the third case the
  // valid "first" must not be searched either, because the number beside it spoils the list.
  const json kCases[] = {json(), json::array(), json::array({"first", 2}), json(3), json("one query")};
  for (const auto& queries : kCases) {
    SCOPED_TRACE(queries.dump());
    window_.loads.clear();
    json arguments = {{"intent", "kettle speed"}};
    if (!queries.is_null()) arguments["queries"] = queries;
    // The window has no results set, so there are no sections; that gives an empty report, not an
    // error.
    EXPECT_EQ(run(arguments), json({{"content", ""}}));
    EXPECT_EQ(window_.loads, std::vector<std::string>{"http://engine.test/search?q=kettle%20speed"});
  }
  auto lines = messages();
  // The capture spans all five runs, so the first two lines belong to the first one.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Starting: 'kettle speed' (1 queries, 3/query, depth=1)");
  EXPECT_EQ(lines[1], "Query 1/1: 'kettle speed'");
}

TEST_F(Pipeline, MaxResultsIsCappedAtFiveAndZeroAsksForNothing) {
  // Sixteen results are one more than the largest request of 15, so the limit shows in the counts.
  // Their addresses have no route on the site and no page in the window, so both ways of reading
  // come back empty and the report stays empty.
  for (int i = 0; i < 16; ++i)
    window_.results.push_back(result(site_.url("/missing" + std::to_string(i)), "Result " + std::to_string(i),
                                     "snippet " + std::to_string(i)));
  struct Case {
    json maxResults;
    std::vector<int64_t> limits;
    std::string selection;  // the selection line, "" when there is none
  };
  // The 9 is capped to 5, which asks for 15 results and selects 5 + 2 = 7. With 1, the 3 results
  // asked for are all selected. The text "5" counts as absent, so the default of 3 asks for 9 and
  // selects 5. The smallest 64-bit number would overflow if it were tripled, and must ask for 0.
  const Case kCases[] = {
      {9, {15}, "  15 results \u2192 7 selected (top score: 1)"},
      {1, {3}, "  3 results \u2192 3 selected (top score: 1)"},
      {0, {0}, ""},
      {-4, {0}, ""},
      {json(std::numeric_limits<int64_t>::min()), {0}, ""},
      {"5", {9}, "  9 results \u2192 5 selected (top score: 1)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.maxResults.dump());
    window_.resultLimits.clear();
    window_.batches.clear();
    // A capture of its own for each case keeps the line positions below fixed: the start, the
    // query, then the selection or the lack of results.
    vexa::testing::LogCapture log;
    EXPECT_EQ(run({{"intent", "kettles"}, {"max_results", c.maxResults}}), json({{"content", ""}}));
    EXPECT_EQ(window_.resultLimits, c.limits);
    auto lines = taggedMessages(log, "auto-research");
    ASSERT_GE(lines.size(), 3u);
    if (c.selection.empty()) {
      EXPECT_EQ(lines[2], "  No results for query 1");
      EXPECT_TRUE(window_.batches.empty());
    } else {
      EXPECT_EQ(lines[2], c.selection);
      // However many pages fail over HTTP, the query hands them to the browser in a single batch.
      ASSERT_EQ(window_.batches.size(), 1u);
    }
  }
}

TEST_F(Pipeline, CleanedTextOf200CharactersIsKeptAndShorterGoesToTheBrowser) {
  useEngine({{"", 1.0f}});
  site_.addRoute("/199", "text/html", article("Short", std::string(199, 'k'), 20));
  site_.addRoute("/200", "text/html", article("Long enough", std::string(200, 'k'), 20));
  // Both score alike, so "/199" is handled first. Its browser text still lands behind "/200" in
  // the sources, because HTTP records are added before the batch; that is why "Long enough" is the
  // one that survives.
  window_.results = {result(site_.url("/199"), "Short page", ""), result(site_.url("/200"), "Long page", "")};
  window_.pages[site_.url("/199")] = {{"t", "Short in the browser"}, {"u", site_.url("/199")},
                                      {"b", "The browser read this page with its scripts run."}};
  // One wanted result selects up to three, so both pages are read.
  json answer = run({{"intent", "kettles"}, {"max_results", 1}});
  EXPECT_EQ(window_.batches, std::vector<std::vector<std::string>>{{site_.url("/199")}});
  auto lines = messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  HTTP thin (199 chars), Chrome fallback: " + site_.url("/199")),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  HTTP: " + site_.url("/200") + " (200 chars)"), lines.end());
  // Both sources embed alike, so the second is a repeat of the first.
  EXPECT_EQ(answer, json({{"content", "# Long enough\n\n" + std::string(200, 'k')}}));
}

TEST_F(Pipeline, SectionsStopAtSixAndRepeatsAboveTheLineAreSkipped) {
  struct Case {
    const char* name;
    float secondScore;  // the second source's similarity to the first
    std::vector<std::string> titles;
  };
  // At 0.83 page 1 is dropped and its place goes to page 6. At 0.82 the similarity equals the
  // limit without exceeding it, so page 1 stays and the six places are full before page 6.
  const Case kCases[] = {
      {"0.83 is a repeat", 0.83f, {"Page 0", "", "Page 3", "Page 4", "Page 5", "Page 6"}},
      {"0.82 is not", 0.82f, {"Page 0", "Page 1", "", "Page 3", "Page 4", "Page 5"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Seven pages over two queries; page 2 has no title.
    window_.results.clear();
    for (int i = 0; i < 7; ++i) {
      // The fourth character of the case name is 3 or 2, which gives each case its own paths, such
      // as "/page03" and "/page02".
      std::string path = "/page" + std::to_string(i) + c.name[3];
      // The 600 letters are well above the 200 needed, so each page is kept from HTTP and the
      // browser is not asked.
      site_.addRoute(path, "text/html", article(i == 2 ? "" : "Page " + std::to_string(i), std::string(600, 'a' + i)));
      window_.results.push_back(result(site_.url(path), "Result " + std::to_string(i), ""));
    }
    // Page 0 embeds as {1}, page 1 as {score}, the others small enough to differ from all.
    useEngine({{"Page 0 ", 1.0f}, {"Page 1 ", c.secondScore}, {" aaa", 0.1f}, {"Page", 0.1f}, {"c", 0.1f}, {"", 1.0f}});
    vexa::testing::LogCapture log;
    // Five wanted results select 5 + 2 = 7, so the one query reads all seven pages. The results
    // score alike, and the stable sort leaves them in page order.
    json answer = run({{"intent", "kettles"}, {"max_results", 5}});
    std::vector<std::string> titles;
    std::string report = answer["content"];
    // Splits the report at its separator, which is 7 characters long, and takes each heading: in
    // "# Page 0" the line ends at position 8, which leaves 6 characters after the "# ". A section
    // without a heading gives an empty title.
    for (size_t at = 0; at != std::string::npos;) {
      size_t end = report.find("\n\n---\n\n", at);
      std::string section = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
      titles.push_back(section.starts_with("# ") ? section.substr(2, section.find('\n') - 2) : "");
      at = end == std::string::npos ? end : end + 7;
    }
    EXPECT_EQ(titles, c.titles);
    auto lines = taggedMessages(log, "auto-research");
    bool skipped = std::find(lines.begin(), lines.end(), "  Skipping duplicate source: Page 1") != lines.end();
    // The skip is logged in the first case and must be absent in the second.
    EXPECT_EQ(skipped, c.secondScore > 0.82f);
  }
}

// Two queries, the second holding "&": every log line as written, and the
// report's sections in the order their sources were found.
TEST_F(Pipeline, ARunLogsEveryStepAndJoinsItsSections) {
  const std::string overview =
      "Electric kettles boil a litre of water in about three minutes, well ahead of a pan on a gas hob.";
  // The two lines after the overview's text must not reach the report or the logged length.
  window_.overview = overview + "\nWikipedia +3\nShow all";
  site_.addRoute("/guide", "text/html", article("Kettle guide", "Guide: " + std::string(600, 'g')));
  site_.addRoute("/thin", "text/html", article("Thin", "Thin: " + std::string(100, 't'), 25));
  site_.addRoute("/script", "text/html", article("Script", "Loading"));
  std::string guide = site_.url("/guide"), thin = site_.url("/thin"), missing = site_.url("/missing"),
              script = site_.url("/script");
  // The order differs from the ranking on purpose: the scores below put guide, thin, missing and
  // script first. Two wanted results select four, so "/low" at 0.1 is not read.
  window_.results = {
      result(script, "Script page", "snip-script"), result(guide, "Kettle guide", "snip-guide"),
      result(thin, "Thin page", "snip-thin"),       result(missing, "Missing page", "snip-missing"),
      result(site_.url("/low"), "Low page", "snip-low"),
  };
  // The line "short" must not appear in the report, where this page has a single paragraph.
  window_.pages[thin] = {{"t", "Thin in the browser"}, {"u", thin},
                         {"b", "A thin passage the browser shows in full.\nshort"}};
  window_.pages[script] = {{"t", "Built by its script"}, {"u", script + "#built"},
                           {"b", "A passage that only the page's script writes.\nAnother passage that it writes, further down."}};
  // The snippet scores rank the results, and the title scores decide on repeats. The overview
  // scores 1.0, so its second appearance is a repeat at 1.0, while the pages reach at most 0.3
  // against it and all stay.
  useEngine({{"snip-guide", 0.9f},        {"snip-thin", 0.8f},      {"snip-missing", 0.7f},
             {"snip-script", 0.6f},       {"snip-low", 0.1f},       {"Google AI Overview", 1.0f},
             {"Kettle guide", 0.3f},      {"Thin in the browser", 0.2f}, {"Built by its script", 0.25f},
             {"passage", 0.5f},           {"kettle speed", 1.0f},   {"tea & kettles", 1.0f}});

  json answer = run({{"intent", "kettle speed"}, {"queries", {"kettle speed", "tea & kettles"}}, {"max_results", 2}});

  EXPECT_EQ(window_.loads[0], "http://engine.test/search?q=kettle%20speed");
  EXPECT_EQ(window_.loads[1], thin);  // the batch's first page, in the results page's tab
  // The second search is the last load: its four selected addresses were already taken by the
  // first query, so no page is opened for it.
  EXPECT_EQ(window_.loads.back(), "http://engine.test/search?q=tea%20%26%20kettles");
  // The batch keeps the ranking order. The missing page is in it because its HTTP fetch failed,
  // but the browser has no text for it either, so it adds no source.
  EXPECT_EQ(window_.batches, (std::vector<std::vector<std::string>>{{thin, missing, script}}));
  EXPECT_EQ(window_.closings, 1);
  // The lengths follow from the fixtures: "Guide: " with 600 letters is 607. The missing and
  // script pages have no HTTP line, as their fetch gave no page to measure. The second query logs
  // no batch, having nothing left to read.
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "Starting: 'kettle speed' (2 queries, 2/query, depth=1)",
                            "Query 1/2: 'kettle speed'",
                            "  AI Overview: " + std::to_string(overview.size()) + " chars",
                            "  5 results \u2192 4 selected (top score: 0.9)",
                            "  HTTP: " + guide + " (607 chars)",
                            "  HTTP thin (106 chars), Chrome fallback: " + thin,
                            "  Chrome batch: 3 pages",
                            "Query 2/2: 'tea & kettles'",
                            "  AI Overview: " + std::to_string(overview.size()) + " chars",
                            "  5 results \u2192 4 selected (top score: 0.9)",
                            "  Skipping duplicate source: Google AI Overview: tea & kettles",
                            "Done: 4 sources, " + std::to_string(base::graphemeCount(answer.value("content", ""))) +
                                " chars from 2 queries"}));
  // The guide comes ahead of the two browser pages because it was read over HTTP, and those two
  // follow in batch order.
  EXPECT_EQ(answer, json({{"content", "# Google AI Overview: kettle speed\n\n" + overview + "\n\n---\n\n" +
                                          "# Kettle guide\n\nGuide: " + std::string(600, 'g') + "\n\n---\n\n" +
                                          "# Thin in the browser\n\nA thin passage the browser shows in full.\n\n---\n\n" +
                                          "# Built by its script\n\nA passage that only the page's script writes.\n\n"
                                          "Another passage that it writes, further down."}}));
}

}  // namespace
}  // namespace vexa::research::testing
