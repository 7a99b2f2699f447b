// research-cli as a user runs it: the converter over standard input, a
// whole research session and a whole research run, each on its own
// automation Chromium against pages served on loopback addresses.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_util.h"
#include "base/json.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "browser/testing/fixture_http_server.h"
#include "research/research_pipeline.h"

namespace vexa {
namespace {

const std::string kCli = vexa::testing::binDir() + "/research-cli";
const std::string kArticle = vexa::testing::testDataDir() + "/article.html";
// A small model for tests; ResearchRun copies it to where the command looks for its embedding
// model.
const std::filesystem::path kTinyModel = vexa::testing::testDataDir() + "/../../embedding/testdata/tiny_model";

TEST(ResearchCli, MarkdownConvertsStandardInput) {
  base::ProcessOptions options;
  options.input = *base::readFile(kArticle);
  auto run = base::runProcess({kCli, "markdown"}, options);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exitCode, 0) << run->err;
  // This command only converts: the heading and the cookie notice stay in, while the read command
  // below drops both from the same article.
  EXPECT_EQ(json::parse(run->out),
            json({{"title", "Kettle guide"},
                  {"markdown", "# Choosing a kettle\n\nA good kettle boils a litre of water in under three minutes.\n\n"
                               "Stainless steel bodies keep their looks longer than plastic ones.\n\n"
                               "We use cookies to give you the best experience."}}));
}

TEST(ResearchCli, ReadPrintsEveryStepOfOneSession) {
  testing::FixtureHttpServer site(vexa::testing::testDataDir());
  testing::ScopedTempHome home;
  base::ProcessOptions options;
  // Headless whatever display the test runs beside, no model in this home,
  // and a temporary folder of the test's own to find the profile left in.
  auto temporary = home.path() / "tmp";
  std::filesystem::create_directories(temporary);
  options.extraEnv = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"TMPDIR", temporary.string()}};
  // Must cover the browser's start, the whole session and the up to 30 seconds for which the
  // command waits for the browser's processes to end.
  options.timeout = std::chrono::seconds(110);
  std::string url = site.url("/article.html");
  auto run = base::runProcess({kCli, "read", url, "--intent", "kettle boiling speed"}, options);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exitCode, 0) << run->err;
  json steps = json::parse(run->out);

  EXPECT_EQ(steps["start"]["status"], "started");
  EXPECT_EQ(steps["start"]["intent"], "kettle boiling speed");
  EXPECT_EQ(steps["navigate"],
            json({{"status", "navigated"}, {"path", url}, {"new_tab", false}, {"title", "Kettle guide"}, {"url", url}}));
  EXPECT_EQ(steps["tabs"], json({{"tabs", {{{"url", url}, {"title", "Kettle guide"}}}}, {"count", 1}}));
  // Even without a model, the two real paragraphs are told from the heading and the cookie notice.
  EXPECT_EQ(steps["content"],
            json({{"title", "Kettle guide"},
                  {"url", url},
                  {"paragraph_count", 2},
                  {"content", "A good kettle boils a litre of water in under three minutes.\n\n"
                              "Stainless steel bodies keep their looks longer than plastic ones."}}));
  EXPECT_EQ(steps["end"]["status"], "ended");
  // The browser's own singleton folder may stay there; the profile may not.
  std::string left;
  // The prefix is the one the command gives its temporary folder, which it removes after the
  // browser has ended.
  for (const auto& entry : std::filesystem::directory_iterator(temporary))
    if (entry.path().filename().string().starts_with("research-cli-")) left += entry.path().string();
  EXPECT_EQ(left, "") << "the private profile outlived the command";
}

// A stand-in search engine on 127.0.0.1 whose results point to pages on
// localhost, a second name of the same server: one page readable over HTTP,
// one that only its script fills, and the links a reader must pass over.
class ResearchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pages = "http://localhost:" + std::to_string(site_.port());
    // The markup that the results script looks for: a link with data-ved, an h3 for the title and
    // a span whose text becomes the snippet if longer than 40 characters.
    auto result = [](const std::string& url, const std::string& title, const std::string& snippet) {
      return "<div class=\"g\"><a data-ved=\"x\" href=\"" + url + "\"><h3>" + title + "</h3><span>" + snippet +
             "</span></a></div>\n";
    };
    // Of the five results only /guide and /built should be read: the video, the engine's own link
    // and the second /guide are there to be passed over. The route answers whatever the query is,
    // so both queries get the same results.
    site_.addRoute("/search", "text/html",
                   "<html><head><title>Results</title></head><body>\n<div id=\"m-x-content\">"
                   "<div>" + kOverview + "</div><div>Kettle Review +4</div><div>Show all</div></div>\n" +
                   result(pages + "/guide", "Choosing an electric kettle",
                          "How long an electric kettle takes to boil a litre, and what makes one faster.") +
                   result("https://www.youtube.com/watch?v=kettle", "Kettle boiling video", "A video of a kettle.") +
                   result(site_.url("/search?q=more"), "More results on the engine", "The engine's own page.") +
                   result(pages + "/built", "Kettle notes built in the page",
                          "Notes on kettle boiling times that the page writes with a script.") +
                   result(pages + "/guide", "Choosing an electric kettle again", "The same guide a second time.") +
                   "</body></html>");
    // The small model tells texts apart by their characters alone: the two
    // pages are written in characters of their own, so neither repeats the
    // overview.
    std::string guide;
    // Eight paragraphs of 93 characters make 744, over the 500 that a page read by HTTP needs.
    for (int i = 0; i < 8; ++i)
      guide += "<p>AN ELECTRIC KETTLE OF 2 KW BRINGS 1 LITRE TO THE BOIL IN 3 MINUTES, A FULL ONE IN 6 (NOTE " +
               std::to_string(i) + ").</p>\n";
    site_.addRoute("/guide", "text/html",
                   "<html><head><title>KETTLE GUIDE</title></head><body><main>" + guide + "</main></body></html>");
    // Without scripts the main element is empty, so plain HTTP finds too little and the browser
    // has to read the page. The doubled backslash leaves an escape for the page's script; a raw
    // line break would end its string literal.
    site_.addRoute("/built", "text/html",
                   "<html><head><title>2024-05 (3/4)</title></head><body><main id=\"notes\"></main><script>"
                   "document.getElementById('notes').innerHTML = ["
                   "'2000 W: 180 s; 3000 W: 120 s; 1000 W: 360 s.', '2200 W: 165 s; 1800 W: 200 s; 2400 W: 150 s.'"
                   "].map(function(line){return '<p>' + line + '</p>';}).join('\\n');</script></body></html>");
  }

  // Runs the command in a home of its own and returns its parsed answer, or null JSON when it
  // could not be run or parsed. ASSERT macros need a void function, so failures are recorded with
  // EXPECT and the tests then stop at their check for "content".
  json research(const std::vector<std::string>& extra) {
    base::ProcessOptions options;
    auto temporary = home_.path() / "tmp";
    auto data = home_.path() / "data";
    std::filesystem::create_directories(temporary);
    std::filesystem::create_directories(data / "Vexa" / "models");
    std::error_code ec;
    // A failed copy is not reported here: without a model the pipeline refuses, and the answer
    // then has no "content".
    std::filesystem::copy(kTinyModel, data / "Vexa" / "models" / "embedding_gemma", std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing, ec);
    // The command loads its model from this data folder before it points XDG_DATA_HOME at its own
    // temporary folder for the browser's profile, so the profile ends up under TMPDIR.
    options.extraEnv = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"TMPDIR", temporary.string()},
                        {"XDG_DATA_HOME", data.string()}};
    options.timeout = std::chrono::seconds(200);
    // The second query has an ampersand, which must be percent-encoded or it would end the q
    // parameter.
    json arguments = {{"intent", "kettle boiling speed"}, {"queries", {"kettle boiling speed", "tea & kettles"}}};
    std::vector<std::string> command = {kCli, "run", arguments.dump(), "--search-base", site_.url("/search")};
    command.insert(command.end(), extra.begin(), extra.end());
    auto run = base::runProcess(command, options);
    EXPECT_TRUE(run) << run.error();
    if (!run) return json();
    EXPECT_EQ(run->exitCode, 0) << run->err;
    auto answer = base::parseJson(run->out);
    EXPECT_TRUE(answer) << run->out;
    return answer.value_or(json());
  }
  // The requests for one path, with their user agents.
  std::vector<std::string> agentsOf(const std::string& path) {
    std::vector<std::string> agents;
    // A request without a user agent still adds an entry, so the size of the list is the number of
    // requests.
    for (const auto& request : site_.requests())
      if (request.target == path) agents.push_back(request.headers.count("user-agent") ? request.headers.at("user-agent") : "");
    return agents;
  }

  // Has 110 characters, since the overview script gives nothing for a block of 100 or fewer.
  static inline const std::string kOverview =
      "Electric kettles boil a litre of water in about three minutes; a full two-litre kettle takes about twice that.";
  testing::ScopedTempHome home_;
  testing::FixtureHttpServer site_;
};

TEST_F(ResearchRun, SearchesReadsAndReportsOverTheRealBrowser) {
  json answer = research({"--allow-private"});
  ASSERT_TRUE(answer.contains("content")) << answer.dump();
  std::string report = answer["content"];
  // The separator follows the overview text directly, so the block's lines "Kettle Review +4" and
  // "Show all" must have been dropped.
  EXPECT_TRUE(report.starts_with("# Google AI Overview: kettle boiling speed\n\n" + kOverview + "\n\n---\n\n# "))
      << report;
  // The guide over HTTP, the built page in the browser, each as a section.
  EXPECT_NE(report.find("\n\n---\n\n# KETTLE GUIDE\n\nAN ELECTRIC KETTLE"), std::string::npos) << report;
  // Sections are headed by the page's own title, not by the title in the search results.
  EXPECT_NE(report.find("\n\n---\n\n# 2024-05 (3/4)\n\n"), std::string::npos) << report;
  EXPECT_NE(report.find("2200 W: 165 s; 1800 W: 200 s; 2400 W: 150 s."), std::string::npos) << report;

  EXPECT_EQ(agentsOf("/search?q=kettle%20boiling%20speed").size(), 1u);
  EXPECT_EQ(agentsOf("/search?q=tea%20%26%20kettles").size(), 1u);
  // Two queries with two links each lead to /guide, yet it is fetched once, and never by the
  // browser.
  EXPECT_EQ(agentsOf("/guide"), std::vector<std::string>{research::ResearchPipeline::kUserAgent});
  auto built = agentsOf("/built");
  // First the HTTP attempt, which finds no text, then the browser, recognised by its own user
  // agent.
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[0], research::ResearchPipeline::kUserAgent);
  EXPECT_NE(built[1].find("Chrome"), std::string::npos) << built[1];
  EXPECT_NE(built[1], research::ResearchPipeline::kUserAgent);
}

// The default guard refuses loopback, so neither page on localhost may be asked for, by HTTP or by
// the browser. The search engine is on loopback as well, but its own address stays reachable, so
// the overview is still reported.
TEST_F(ResearchRun, WithoutTheOptOutNoLocalResultPageIsRequested) {
  json answer = research({});
  ASSERT_TRUE(answer.contains("content")) << answer.dump();
  // Equality shows that no empty section or separator is left for the refused pages.
  EXPECT_EQ(answer["content"], "# Google AI Overview: kettle boiling speed\n\n" + kOverview);
  std::vector<std::string> targets;
  // The browser may ask for the icon by itself; that request says nothing about the pipeline.
  for (const auto& request : site_.requests())
    if (request.target != "/favicon.ico") targets.push_back(request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/search?q=kettle%20boiling%20speed", "/search?q=tea%20%26%20kettles"}));
}

}  // namespace
}  // namespace vexa
