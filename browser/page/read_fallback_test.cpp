// The read fallback over a scripted page and a recogniser that reads what
// the test says: which recognised texts count as new, where each lands, the
// gate, and the lines with their breadcrumbs.
#include <gtest/gtest.h>

#include "base/log_capture.h"
#include "browser/cdp_bridge.h"
#include "browser/page/ocr_test_page.h"

namespace vexa {
namespace {

using testing::FakeLine;
using testing::LayoutBox;
using Lines = std::vector<std::pair<std::string, std::string>>;  // text, breadcrumb

// A tall BODY, and one P per row whose box holds the row's text with room to spare.
std::vector<LayoutBox> bodyWithParagraphs(int rows) {
  // BODY covers every row, so a text that misses its paragraph still lands somewhere, but only on
  // a coarse box.
  std::vector<LayoutBox> boxes = {{"BODY", 0, 0, 1280, 2000, 1}};
  // Rows are 40 apart and 30 high, and the backend id is 100 plus the row; the breadcrumb test
  // relies on those ids.
  for (int row = 0; row < rows; ++row) boxes.push_back({"P", 10, 40.0 * row, 400, 30, 100 + row});
  return boxes;
}
// Row 2 puts the text at y 85 to 101, inside its paragraph at 80 to 110.
FakeLine onParagraph(const std::string& text, int row) { return {text, 20, 40 * row + 5, 300, 16}; }
// Starts at x 700, well past the paragraphs' right edge at 410, so BODY is the only box that
// covers it.
FakeLine onBodyOnly(const std::string& text, int row) { return {text, 700, 40 * row + 5, 300, 16}; }

std::vector<FakeLine> novelLeaves(int count) {
  std::vector<FakeLine> lines;
  for (int i = 0; i < count; ++i) lines.push_back(onParagraph("Drawn figure " + std::to_string(i), i));
  return lines;
}
// Mirrors novelLeaves in order and spelling. The breadcrumb is a bare "p" unless a snapshot names
// a parent.
Lines novelLeafLines(int count, const std::string& breadcrumb = "p") {
  Lines lines;
  for (int i = 0; i < count; ++i) lines.emplace_back("Drawn figure " + std::to_string(i), breadcrumb);
  return lines;
}

struct Reading {
  Lines lines;
  std::string log;
};

Reading readFallbackOn(testing::OcrTestPage& page, const json& axNodes,
                       const SnapshotFusion::Index* snapshot = nullptr) {
  // Scripting comes after the test has filled in the page's texts and boxes, and before the log
  // capture, so that the log covers the read itself.
  page.script();
  testing::LogCapture log;
  Reading reading;
  for (const auto& line : ViewportReading::readFallback(page.client(), axNodes, snapshot)) {
    EXPECT_EQ(line.source, "ocr");
    reading.lines.emplace_back(line.text, line.breadcrumb);
  }
  reading.log = log.text();
  return reading;
}

TEST(ReadFallback, GatesOnNewTextsThatSitOnLeaves) {
  struct Case {
    const char* name;
    std::vector<FakeLine> recognized;
    std::vector<std::pair<std::string, std::string>> axNames;
    Lines expected;
    std::string logLine;
  };
  // Six leaves pass the minimum of five, so this list reaches the second gate and fails there:
  // 6/13 is 0.46.
  std::vector<FakeLine> sixAndSeven = novelLeaves(6);
  for (int i = 0; i < 7; ++i) sixAndSeven.push_back(onBodyOnly("Loose caption " + std::to_string(i), i));
  // Exactly five leaves are enough, and 5/6 gives the ratio 0.8333333333333334 in the log.
  std::vector<FakeLine> fiveAndOne = novelLeaves(5);
  fiveAndOne.push_back(onBodyOnly("Loose caption", 0));
  std::vector<FakeLine> fiveAndKnown = novelLeaves(5);
  // Sits on a paragraph of its own, so it would be a sixth leaf if it were not known. The ratio
  // would be 1.0 either way; the count of five in the log shows that it was left out.
  fiveAndKnown.push_back(onParagraph("SIGN IN", 5));

  const std::vector<Case> cases = {
      {"every text known, exactly, inside a name or around one, in any case",
       {onParagraph("Checkout", 0), onParagraph("SIGN IN", 1), onParagraph("Welcome back, friend", 2)},
       {{"heading", "checkout"}, {"button", "Sign in to continue"}, {"paragraph", "Welcome Back"}},
       {},
       "[ocr-read] gated: novel_on_leaf=0 < 5; ocr=3 novel_leaf=0"},
      {"four new leaves", novelLeaves(4), {}, {}, "[ocr-read] gated: novel_on_leaf=4 < 5; ocr=4 novel_leaf=4"},
      {"six leaves and seven on BODY",
       sixAndSeven,
       {},
       {},
       "[ocr-read] gated: leaf_ratio=0.46 < 0.5 (coarse=7); ocr=13 novel_leaf=6"},
      {"five leaves and one on BODY",
       fiveAndOne,
       {},
       novelLeafLines(5),
       "[ocr-read] fused 5 novel leaves (ratio=0.8333333333333334)"},
      {"a known text is never counted",
       fiveAndKnown,
       {{"button", "Sign in to continue"}},
       novelLeafLines(5),
       "[ocr-read] fused 5 novel leaves (ratio=1.0)"},
      {"a name of blanks matches nothing",
       novelLeaves(5),
       {{"generic", "  \t "}, {"button", "Go"}},
       novelLeafLines(5),
       "[ocr-read] fused 5 novel leaves (ratio=1.0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::OcrTestPage page;
    page.recognized = c.recognized;
    // Eight rows give every text used in the cases a paragraph beside it or under it.
    page.boxes = bodyWithParagraphs(8);
    Reading reading = readFallbackOn(page, testing::namedAxNodes(c.axNames));
    EXPECT_EQ(reading.lines, c.expected);
    // The log line is compared as well because several cases return the same empty list for
    // different reasons.
    EXPECT_EQ(testing::occurrences(reading.log, c.logLine), 1u) << reading.log;
  }
}

// The boxes are laid out so that a wrong rule gives a visibly different breadcrumb, whether it
// concerns the share, the tie or the conversion.
TEST(ReadFallback, PlacesEachTextOnTheSmallestBoxThatCoversHalfOfIt) {
  struct Case {
    const char* name;
    std::vector<LayoutBox> boxes;
    FakeLine text;
    double dpr = 1;
    double scrollY = 0;
    std::string breadcrumb;  // empty: the text lands nowhere
  };
  // Where the text spans x 0 to 100, a box from -50 to 50 covers exactly half and counts, while
  // one starting at 51 covers 49 and does not. Of the two half-covering boxes, the SPAN wins with
  // area 600 against 1000. In the last case the text converts to (100, 350) of 40 by 10, which is
  // exactly the SPAN; the P lies at the unconverted numbers and would catch a text whose scaling
  // and scrolling were skipped.
  const std::vector<Case> cases = {
      {"a canvas in a DIV of its size",
       {{"DIV", 0, 0, 300, 150, 2}, {"CANVAS", 0, 0, 300, 150, 3}},
       {"", 10, 10, 200, 20},
       1, 0, "div"},
      {"two boxes each covering half: the smaller",
       {{"DIV", -50, 0, 100, 10, 2}, {"SPAN", 50, 0, 60, 10, 3}},
       {"", 0, 0, 100, 10},
       1, 0, "span"},
      {"two boxes of one area: the first",
       {{"SECTION", -50, 0, 100, 10, 2}, {"SPAN", 50, 0, 100, 10, 3}},
       {"", 0, 0, 100, 10},
       1, 0, "section"},
      {"under half is no place",
       {{"SPAN", 51, 0, 100, 10, 3}},
       {"", 0, 0, 100, 10},
       1, 0, ""},
      {"an image, a video and a frame are never the place",
       {{"IMG", 0, 0, 100, 100, 2}, {"VIDEO", 0, 0, 100, 100, 3}, {"IFRAME", 0, 0, 100, 100, 4}, {"svg", 0, 0, 100, 100, 5}},
       {"", 10, 10, 50, 20},
       1, 0, ""},
      {"device pixels at ratio 2, scrolled by 300",
       {{"P", 200, 100, 80, 20, 2}, {"SPAN", 100, 350, 40, 10, 3}},
       {"", 200, 100, 80, 20},
       2, 300, "span"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::OcrTestPage page;
    page.boxes = c.boxes;
    page.dpr = c.dpr;
    page.scrollY = c.scrollY;
    Lines expected;
    // The same box is recognised five times because fewer than five placed texts would be stopped
    // by the gate, whatever their place.
    for (int i = 0; i < 5; ++i) {
      FakeLine line = c.text;
      line.text = "Painted words " + std::to_string(i);
      page.recognized.push_back(line);
      // Texts that land nowhere are no leaves, so the gate closes with a count of 0 and the
      // expected list stays empty.
      if (!c.breadcrumb.empty()) expected.emplace_back(line.text, c.breadcrumb);
    }
    Reading reading = readFallbackOn(page, json::array());
    EXPECT_EQ(reading.lines, expected) << reading.log;
  }
}

TEST(ReadFallback, BreadcrumbNamesTheParentTheReadsSnapshotKnows) {
  testing::OcrTestPage page;
  page.recognized = novelLeaves(5);
  page.boxes = bodyWithParagraphs(5);
  SnapshotFusion::Index index;
  // The ids belong to rows 0 to 2. Node 102 has a parent whose tag is unknown, and rows 3 and 4
  // have no parent at all; both kinds fall back to the bare "p".
  index.parentByBackendId = {{100, 50}, {101, 51}, {102, 52}};
  index.tagByBackendId = {{50, "ARTICLE"}, {51, "DIV"}};
  Reading reading = readFallbackOn(page, json::array(), &index);
  Lines expected = novelLeafLines(5);
  expected[0].second = "article > p";
  expected[1].second = "div > p";
  EXPECT_EQ(reading.lines, expected);
}

TEST(ReadFallback, TextsTheSnapshotCarriesAreKnown) {
  testing::OcrTestPage page;
  page.recognized = novelLeaves(5);
  // Known by containment, as the snapshot's text run goes on after these words. The next text
  // equals the placeholder once case and outer blanks are gone.
  page.recognized.push_back(onParagraph("Opening hours", 5));
  page.recognized.push_back(onParagraph("search the catalogue", 6));
  page.boxes = bodyWithParagraphs(8);
  SnapshotFusion::Index index;
  index.textRuns = {{"Opening hours: 9 to 5", 7, 6, 1}};
  // The class value equals one of the new texts in lower case. If it counted as known, only four
  // leaves would remain and the gate would return nothing.
  index.attrsByBackendId[8] = {{"placeholder", " Search the catalogue "}, {"class", "drawn figure 3"}};
  Reading reading = readFallbackOn(page, json::array(), &index);
  EXPECT_EQ(reading.lines, novelLeafLines(5)) << "the class attribute is no text of the page";
}

TEST(ReadFallback, SkipsWithTheStepThatFailed) {
  struct Case {
    const char* name;
    std::function<void(testing::OcrTestPage&)> breakIt;
    std::string logLine;
  };
  // The cases follow the order of the steps: screenshot, recognition, snapshot. In the last two,
  // recognition succeeds, so only the snapshot reply can end the read.
  const std::vector<Case> cases = {
      {"no screenshot data",
       [](auto& page) { page.scripted.answer("Page.captureScreenshot", {{"error", {{"message", "Target closed"}}}}); },
       "[ocr-read] skipped: screenshot failed"},
      {"screenshot data that is no Base64",
       [](auto& page) { page.scripted.answer("Page.captureScreenshot", {{"data", "not base64!"}}); },
       "[ocr-read] skipped: screenshot failed"},
      {"nothing recognised",
       [](auto& page) { page.recognizer->answer = platform::fake::FakeTextRecognizer::recognized({}); },
       "[ocr-read] skipped: no OCR text"},
      {"a snapshot without its string table",
       [](auto& page) {
         // Starts from a complete reply and removes one member, so the string table is the only
         // thing at fault.
         json reply = testing::layoutSnapshot(page.boxes);
         reply.erase("strings");
         page.scripted.answer("DOMSnapshot.captureSnapshot", reply);
       },
       "[ocr-read] skipped: snapshot failed"},
      {"a snapshot without documents",
       [](auto& page) { page.scripted.answer("DOMSnapshot.captureSnapshot", {{"documents", json::array()}, {"strings", json::array()}}); },
       "[ocr-read] skipped: snapshot failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::OcrTestPage page;
    // These five texts on five paragraphs would pass the gate, so an empty result can only come
    // from the broken step.
    page.recognized = novelLeaves(5);
    page.boxes = bodyWithParagraphs(5);
    page.script();
    // Must follow script(), whose working answers it replaces.
    c.breakIt(page);
    testing::LogCapture log;
    EXPECT_TRUE(ViewportReading::readFallback(page.client(), json::array(), nullptr).empty());
    EXPECT_EQ(testing::occurrences(log.text(), c.logLine), 1u) << log.text();
    // One tagged line in all shows that the read stopped at the failed step and did not go on to
    // log the gate too.
    EXPECT_EQ(testing::occurrences(log.text(), "[ocr-read]"), 1u) << log.text();
  }
}

TEST(ReadFallback, MissingScrollAndRatioCountAsNoneAndOne) {
  testing::OcrTestPage page;
  page.recognized = novelLeaves(5);
  page.boxes = bodyWithParagraphs(5);
  page.script();
  // Without metrics the scroll offsets are 0, and a ratio of 0 is refused in favour of 1. The
  // texts then keep their coordinates and land on the same five paragraphs as on an unscrolled
  // page.
  page.scripted.answer("Page.getLayoutMetrics", {{"error", {{"message", "gone"}}}});
  page.scripted.answer("Runtime.evaluate", testing::numberValue(0));
  EXPECT_EQ(ViewportReading::readFallback(page.client(), json::array(), nullptr).size(), 5u);
}

// The last case differs only in its capital letter and is not known: folding case is left to
// normalizedText, which the read applies to both sides beforehand.
TEST(ReadFallback, TextKnownIsPlainContainmentEitherWay) {
  struct Case {
    std::string a;
    std::string b;
    bool known;
  } cases[] = {
      {"sign in", "sign in to continue", true}, {"sign in to continue", "sign in", true},
      {"sign in", "sign in", true},             {"sign in", "sign up", false},
      {"", "sign in", false},                   {"sign in", "", false},
      {"", "", false},                          {"Sign in", "sign in", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ViewportReading::readFallbackTextKnown(c.a, c.b), c.known) << "'" << c.a << "' '" << c.b << "'";
}

}  // namespace
}  // namespace vexa
