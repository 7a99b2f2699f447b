// The content reader on a real headless Chromium: the page script's
// paragraph rules, the unfiltered limits, the filtered reading against a
// scored engine, and the container hint.
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/log_capture.h"
#include "research/research_window_fixture.h"
#include "research/scored_engine.h"

namespace vexa::research::testing {
namespace {

using ContentReader = ResearchWindowTest;

// Numbers below ten get a leading zero, so no number is the beginning of another. Unpadded, a
// search for "Paragraph 3" would also hit "Paragraph 30".
std::string paragraphs(int count, const std::string& stem) {
  std::string html;
  for (int i = 1; i <= count; ++i) {
    std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    html += "<p>" + stem + " " + n + " says something of use</p>";
  }
  return html;
}

// Loads the page in the current tab and leaves it open, so a test can call extractContent again on
// the same page. EXPECT is used because ASSERT cannot return from a function that has a value to
// give.
json read(ResearchCoordinator& research, const std::string& url,
          const std::optional<std::string>& hint = std::nullopt) {
  EXPECT_EQ(research.navigate(url, false)["status"], "navigated");
  return research.extractContent(hint);
}

// The two length cases sit on either side of the limit: the 20-character paragraph is dropped and
// the 21-character one is kept. The other dropped texts are all longer than that, so it is their
// surroundings that rule them out, including the paragraph outside the main element.
TEST_F(ContentReader, KeepsReadableBlocksWithoutChrome) {
  site_->addRoute("/rules", "text/html",
                  page("Rules", "<main><nav><p>Navigation links for the whole site</p></nav>"
                                "<header><p>Header words that are long enough</p></header>"
                                "<p>exactly twenty chars</p><p>twenty-one characters</p>"
                                "<ul><li>A list item that is long enough</li></ul>"
                                "<div class=\"cookie-banner\"><p>We use cookies to improve things</p></div>"
                                "<div class=\"consent\"><p>Consent to the processing of data</p></div>"
                                "<aside><p>Aside words that are long enough</p></aside>"
                                "<footer><p>Footer with a copyright notice 2026</p></footer></main>"
                                "<p>Outside the main element entirely</p>"));
  // This main element holds no paragraph or list item, so its text is expected to be split at
  // blank lines. The length rule still applies and drops "tiny".
  site_->addRoute("/fallback", "text/html",
                  page("Fallback", "<main><div>First block of text, long enough\n\n\n"
                                   "Second block of text, long enough\n\ntiny</div></main>"));
  auto& research = coordinator();
  // An empty intent switches ranking off, so the content shows the paragraphs in the order the
  // page script gave them.
  ASSERT_EQ(research.start("")["status"], "started");
  // Comparing the whole object also proves that relevant_count and top_score are absent from an
  // unfiltered answer.
  EXPECT_EQ(read(research, site_->url("/rules")),
            json({{"title", "Rules"}, {"url", site_->url("/rules")}, {"paragraph_count", 2},
                  {"content", "twenty-one characters\n\nA list item that is long enough"}}));
  EXPECT_EQ(read(research, site_->url("/fallback"))["content"],
            "First block of text, long enough\n\nSecond block of text, long enough");
}

TEST_F(ContentReader, UnfilteredReadingStopsAtThirtyParagraphsAndSixThousandCharacters) {
  // Thirty of these paragraphs at 34 characters, with 29 separators of two, come to 1078
  // characters. That is far below 6000, so the paragraph limit alone makes the cut here.
  site_->addRoute("/forty", "text/html", page("Forty", paragraphs(40, "Paragraph")));
  // Two blocks joined by a blank line: 2,999 + 2 + 2,999 characters, then one more.
  std::string a(2999, 'a');
  site_->addRoute("/exact", "text/html", page("Exact", "<p>" + a + "</p><p>" + a + "</p>"));
  site_->addRoute("/over", "text/html", page("Over", "<p>" + a + "b</p><p>" + a + "</p>"));
  auto& research = coordinator();
  ASSERT_EQ(research.start("")["status"], "started");

  json forty = read(research, site_->url("/forty"));
  // The count is that of the whole page, taken before the limit of thirty applies.
  EXPECT_EQ(forty["paragraph_count"], 40);
  std::string content = forty["content"];
  EXPECT_NE(content.find("Paragraph 30 says"), std::string::npos);
  EXPECT_EQ(content.find("Paragraph 31 says"), std::string::npos);
  EXPECT_FALSE(forty.contains("relevant_count"));

  // Exactly 6000 characters come back uncut and without dots.
  EXPECT_EQ(read(research, site_->url("/exact"))["content"], a + "\n\n" + a);
  // 3000 + 2 + 2999 makes 6001 characters. The first 6000 keep 2998 of the second block, and the
  // dots follow.
  EXPECT_EQ(read(research, site_->url("/over"))["content"], a + "b\n\n" + a.substr(0, 2998) + "...");
}

struct Filtering {
  const char* name;
  std::vector<float> scores;  // per paragraph; a negative one has no embedding
  // The number of paragraphs returned, not the number at or above the threshold: four good scores
  // out of twelve still expect ten.
  int relevant;
  float top;
};

TEST_F(ContentReader, FilteredReadingKeepsTheParagraphsClosestToTheIntent) {
  // Twenty scores pass the threshold and one does not, so 21 paragraphs are read and the upper
  // limit of fifteen decides the result.
  std::vector<float> twenty(20, 0.5f);
  twenty.push_back(0.1f);
  // The cases cover the ways the kept list gets its size: by the threshold, by the fallback to the
  // best ten, by the upper limit, and by missing embeddings. With 0.9, none and 0.3, one score
  // passes, so the fallback takes both scored paragraphs and the expected count is 2.
  const Filtering kCases[] = {
      {"exactly 0.45 counts: five relevant, those five", {0.45f, 0.1f, 0.9f, 0.5f, 0.2f, 0.6f, 0.7f, 0.3f}, 5, 0.9f},
      {"four relevant: the ten best", {0.9f, 0.8f, 0.7f, 0.6f, 0.4f, 0.3f, 0.2f, 0.1f, 0.1f, 0.1f, 0.05f, 0.01f},
       10, 0.9f},
      {"twenty relevant: fifteen", twenty, 15, 0.5f},
      {"an unembeddable paragraph is counted, never kept", {0.9f, -1.0f, 0.3f}, 2, 0.9f},
      {"nothing embeddable: nothing kept", {-1.0f, -1.0f}, 0, 0.0f},
  };
  // Opened before the loop, because the log line checked at the end comes from the first case.
  vexa::testing::LogCapture log;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, float>> rules = {{"the intent", 1.0f}};
    // The rule text repeats the padded number that paragraphs() writes, and its closing space ends
    // the match at the number. A negative score adds no rule, which leaves that paragraph without
    // an embedding.
    for (size_t i = 0; i < c.scores.size(); ++i)
      if (c.scores[i] >= 0) rules.emplace_back("Scored " + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + " ", c.scores[i]);
    auto engine = scoredEngine(rules);
    // The position in the array gives each case its own path. This works because c is a reference
    // into kCases; a copy would have an unrelated address.
    std::string path = "/filtered/" + std::to_string(&c - kCases);
    site_->addRoute(path, "text/html", page("Filtered", paragraphs(static_cast<int>(c.scores.size()), "Scored")));
    auto& research = coordinator(*engine);
    ASSERT_EQ(research.start("the intent")["status"], "started");
    json answer = read(research, site_->url(path));
    EXPECT_EQ(answer["paragraph_count"], c.scores.size());
    EXPECT_EQ(answer["relevant_count"], c.relevant);
    EXPECT_EQ(answer["top_score"], base::readableNumber(c.top));
    std::string content = answer["content"];
    // The generated paragraphs hold no blank lines, so the number of separators plus one is the
    // number of paragraphs. Empty content has to start at zero, or it would count as one.
    size_t kept = content.empty() ? 0 : 1;
    for (size_t at = content.find("\n\n"); at != std::string::npos; at = content.find("\n\n", at + 2)) ++kept;
    EXPECT_EQ(kept, static_cast<size_t>(c.relevant));
    for (size_t i = 0; i < c.scores.size(); ++i) {
      if (c.scores[i] >= 0) continue;
      EXPECT_EQ(content.find("Scored " + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + " "), std::string::npos);
    }
    // Closes the window and clears the intent before the next case starts a session of its own.
    research.end();
  }
  EXPECT_NE(log.text().find("Filtered 8 paragraphs \u2192 5 relevant (top score: 0.9) for 'the intent'"),
            std::string::npos);
}

TEST_F(ContentReader, TheContainerHintIsOnlyEverASelector) {
  site_->addRoute("/hint", "text/html",
                  page("Hint page", "<div class=\"story\"><p>The story paragraph that matters</p></div>"
                                    "<div id=\"other\"><p>Another paragraph somewhere else</p></div>"));
  auto& research = coordinator();
  ASSERT_EQ(research.start("")["status"], "started");
  // The bare word finds the container by its class here, and by its id in the next check.
  EXPECT_EQ(read(research, site_->url("/hint"), "story")["content"], "The story paragraph that matters");
  // Reads the page that is already open, without another navigation.
  EXPECT_EQ(research.extractContent("other")["content"], "Another paragraph somewhere else");
  // With these hints the reading is expected to cover both paragraphs, as if no container had been
  // named. The first two carry script text that would change the title if it ran, so the title is
  // checked too.
  for (const char* hostile : {"x'), (document.title = 'owned'), ('", "x\"); document.title = \"owned\"; (\"",
                              "*", "a, body"}) {
    SCOPED_TRACE(hostile);
    json answer = research.extractContent(std::string(hostile));
    EXPECT_EQ(answer["title"], "Hint page");
    EXPECT_EQ(answer["paragraph_count"], 2);
  }
  // Asks the live page once more after the last hint. The title is not a JSON object, so it comes
  // back as "raw".
  EXPECT_EQ(research.runJavaScript("document.title"), json({{"raw", "Hint page"}}));
}

TEST_F(ContentReader, ReadsNothingWithoutASessionOrAMatchingTab) {
  auto& research = coordinator();
  const json nothing = {{"title", ""}, {"url", ""}, {"content", "(no content extracted)"}, {"paragraph_count", 0}};
  // Without a session there is no current marker, and readPage answers an error. extractContent
  // turns that into the same empty answer as a page without text.
  EXPECT_EQ(research.extractContent(), nothing);
  ASSERT_EQ(research.start("")["status"], "started");
  // Here the session is open, but no tab matches the pattern; the error takes the same path.
  EXPECT_EQ(research.extractContent(std::nullopt, std::string("nowhere")), nothing);
}

}  // namespace
}  // namespace vexa::research::testing
