// Text recognition over a recogniser that reports fractions of the image,
// over Tesseract on text drawn by Qt, and the ranking over a stand-in engine.
#include "recording/vision_ocr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/log_capture.h"
#include "embedding/embedding_engine.h"
#include "platform/linux/tesseract_text_recognizer.h"
#include "platform/platform.h"
#include "recording/recognition_test_support.h"

namespace vexa {
namespace {

using platform::NormalizedBox;
using platform::PixelBox;
using platform::RecognizedLine;
using platform::TextRecognition;
using testing::FakeTextRecognizer;

// The cases use a 1000 by 1000 image, so a fraction reads as thousandths. The vertical axis is
// flipped, so the top is 1 - y - height: "height truncated" gives 1 - 0.5 - 0.0255 = 0.4745, which
// is 474.5 and becomes 474, and its height 25.5 becomes 25. Negative results also drop their
// fraction toward zero: -1.5 becomes -1 and -2.5 becomes -2, where rounding down would give -2 and
// -3.
TEST(VisionOCRBoxes, FractionsFromTheBottomLeftBecomeWholePixelsFromTheTopLeft) {
  struct Case {
    const char* name;
    NormalizedBox box;
    PixelBox expected;
  } cases[] = {
      {"top edge", {0.1, 0.975, 0.5, 0.025}, {100, 0, 500, 25}},
      {"height truncated", {0.0, 0.5, 0.25, 0.0255}, {0, 474, 250, 25}},
      {"slightly left of the image", {-0.0015, 0.2, 0.1, 0.1}, {-1, 700, 100, 100}},
      {"slightly above the image", {0.0, 0.99, 0.1, 0.0125}, {0, -2, 100, 12}},
  };
  for (const auto& c : cases) {
    auto box = VisionOCR::pixelBox(c.box, 1000, 1000);
    EXPECT_EQ(box.x, c.expected.x) << c.name;
    EXPECT_EQ(box.y, c.expected.y) << c.name;
    EXPECT_EQ(box.width, c.expected.width) << c.name;
    EXPECT_EQ(box.height, c.expected.height) << c.name;
  }
}

// Four observations go in and two elements come out. An observation without text and one made only
// of blanks, the wide space U+3000 among them, are skipped. Trimming takes spaces and tabs but
// leaves the line break of "Open\n". The fractional box is scaled by the size the recogniser
// reports, while a PixelBox passes through as it is.
TEST(VisionOCRRecognize, TrimsBlanksKeepsLineBreaksAndSkipsEmptyObservations) {
  auto fake = std::make_shared<FakeTextRecognizer>();
  fake->answer.width = 1000;
  fake->answer.height = 1000;
  fake->answer.lines = std::vector<RecognizedLine>{
      {"  Save\t", 0.9f, NormalizedBox{0.1, 0.975, 0.2, 0.025}},
      {std::nullopt, 0.5f, NormalizedBox{0.1, 0.5, 0.2, 0.025}},
      {" \t\u3000", 0.5f, NormalizedBox{0.1, 0.4, 0.2, 0.025}},
      {"Open\n", 0.75f, PixelBox{5, 6, 7, 8}},
  };
  // The recogniser is found through the platform slot, not passed in, so the fake must be
  // installed before recognize is called.
  platform::ScopedBackend<platform::TextRecognizer> backend(fake);
  testing::LogCapture log;
  auto elements = VisionOCR::recognize("bytes");
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].text, "Save");
  EXPECT_FLOAT_EQ(elements[0].confidence, 0.9f);
  EXPECT_EQ(elements[0].y, 0);
  EXPECT_EQ(elements[0].height, 25);
  EXPECT_EQ(elements[1].text, "Open\n");
  EXPECT_EQ(elements[1].x, 5);
  EXPECT_EQ(elements[1].height, 8);
  // The count is taken after the skipping: two, not the four observations reported.
  EXPECT_TRUE(log.contains("[vision-ocr] Found 2 text elements"));
}

// One fake is changed step by step through failure, no list and an empty list. The captured log
// grows over all three calls, so the order of the checks matters.
TEST(VisionOCRRecognize, FailuresGiveAnEmptyListAndOneErrorLine) {
  auto fake = std::make_shared<FakeTextRecognizer>();
  platform::ScopedBackend<platform::TextRecognizer> backend(fake);
  testing::LogCapture log;
  fake->answer.outcome = TextRecognition::Outcome::failed;
  fake->answer.failure = "engine gone";
  EXPECT_TRUE(VisionOCR::recognize("x").empty());
  EXPECT_TRUE(log.contains("[ERROR][vision-ocr] Recognition failed: engine gone"));
  fake->answer.outcome = TextRecognition::Outcome::recognized;
  EXPECT_TRUE(VisionOCR::recognize("x").empty());
  // This looks at the whole log so far, so it must come before the empty-list call below, which
  // does log a "Found" line.
  EXPECT_EQ(testing::occurrences(log.text(), "Found"), 0u) << "no results at all is not logged";
  // An optional holding an empty list differs from an unset one: it counts as a finished
  // recognition with zero results.
  fake->answer.lines.emplace();
  EXPECT_TRUE(VisionOCR::recognize("x").empty());
  EXPECT_TRUE(log.contains("[vision-ocr] Found 0 text elements"));
}

// The size is halved first and then added to the origin: 10 + 5/2 = 12 and 20 + (-3)/2 = 20 - 1 =
// 19. Halving the sum of both edges, (20 + 17)/2, would give 18.
TEST(OCRElementTest, CentresHalveTowardZero) {
  OCRElement element("a", 1.0f, 10, 20, 5, -3);
  EXPECT_EQ(element.centerX(), 12);
  EXPECT_EQ(element.centerY(), 19);
}

// Runs the real recogniser instead of the fake. GoogleTest builds a new fixture for each test, so
// the counts of log lines start afresh.
class TesseractRecognition : public ::testing::Test {
 protected:
  platform::ScopedBackend<platform::TextRecognizer> backend{std::make_shared<platform::TesseractTextRecognizer>()};
  testing::LogCapture log;
};

TEST_F(TesseractRecognition, DrawnLinesComeBackWithTheirBoxes) {
  std::vector<testing::DrawnLine> lines = {
      {"Quarterly report 2026", 40, 80}, {"Save changes before closing", 40, 180}, {"Total: 1,284 items", 300, 300}};
  // The list gives only text and position; drawing fills in each line's box, so the boxes may be
  // read only after this call.
  auto image = testing::drawLines(900, 400, lines);
  auto elements = VisionOCR::recognize(testing::pngBytes(image));
  // Must stop the test on a mismatch, since the loop indexes elements by the position of the drawn
  // line.
  ASSERT_EQ(elements.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(elements[i].text, lines[i].text);
    EXPECT_NEAR(elements[i].x, lines[i].box.left(), 3) << lines[i].text;
    EXPECT_NEAR(elements[i].y, lines[i].box.top(), 3) << lines[i].text;
    EXPECT_NEAR(elements[i].width, lines[i].box.width(), 3) << lines[i].text;
    EXPECT_NEAR(elements[i].height, lines[i].box.height(), 3) << lines[i].text;
    EXPECT_GT(elements[i].confidence, 0.5f);
    // Tesseract gives confidence in percent, so the upper bound catches a value that was not
    // scaled down to 0..1.
    EXPECT_LE(elements[i].confidence, 1.0f);
    // The words, left to right, span the line between them.
    const auto& words = elements[i].words;
    // Stops here on an empty list, because front() and back() below are undefined on one.
    ASSERT_FALSE(words.empty()) << lines[i].text;
    std::string joined;
    for (size_t w = 0; w < words.size(); ++w) {
      joined += (w ? " " : "") + words[w].text;
      if (w) {
        // Strictly greater: a gap must remain between the previous word's right edge and this
        // word's left.
        EXPECT_GT(words[w].x, words[w - 1].x + words[w - 1].width) << words[w].text;
      }
      // A word's top depends on its own letters, so it gets more room than the 3 pixels allowed
      // for the line.
      EXPECT_NEAR(words[w].y, elements[i].y, 6) << words[w].text;
    }
    EXPECT_EQ(joined, lines[i].text);
    EXPECT_NEAR(words.front().x, elements[i].x, 3) << lines[i].text;
    EXPECT_NEAR(words.back().x + words.back().width, elements[i].x + elements[i].width, 3) << lines[i].text;
  }
  EXPECT_TRUE(log.contains("[vision-ocr] Found 3 text elements"));
}

// The two inputs end differently: a valid image with nothing on it is a success with zero
// elements, while bytes that are no image give an error line. The count of one also shows that the
// blank image caused no such error.
TEST_F(TesseractRecognition, BlankImageAndTextBytes) {
  std::vector<testing::DrawnLine> none;
  EXPECT_TRUE(VisionOCR::recognize(testing::pngBytes(testing::drawLines(400, 300, none))).empty());
  EXPECT_TRUE(log.contains("[vision-ocr] Found 0 text elements"));
  EXPECT_TRUE(VisionOCR::recognize("# notes\nnot an image at all\n").empty());
  EXPECT_EQ(testing::occurrences(log.text(), "[ERROR][vision-ocr] Failed to create CGImage from data"), 1u);
}

// Three threads read the same bytes twice each through one installed recogniser. Results go into
// an atomic counter and are checked after the join: 3 * 2 = 6 correct readings.
TEST_F(TesseractRecognition, SeveralThreadsAtOnce) {
  std::vector<testing::DrawnLine> lines = {{"Parallel reading", 20, 60}};
  auto png = testing::pngBytes(testing::drawLines(400, 100, lines));
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2; ++i) {
        auto elements = VisionOCR::recognize(png);
        // The size is tested first, so element 0 is not read from an empty list.
        if (elements.size() == 1 && elements[0].text == "Parallel reading") ++right;
      }
    });
  // The threads use png and right by reference, so they must end before either is read for the
  // result or destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right.load(), 6);
}

OCRElement el(const std::string& text) { return OCRElement(text, 1.0f, 0, 0, 10, 10); }

// Flattens the ranking into pairs, so that one comparison covers texts, scores and order.
std::vector<std::pair<std::string, float>> texts(const std::vector<VisionOCR::Ranked>& ranked) {
  std::vector<std::pair<std::string, float>> out;
  for (const auto& [element, score] : ranked) out.emplace_back(element.text, score);
  return out;
}

// The query vector is {1, 0} and the others have unit length, so a score is simply the first
// component: 0.9 for "high", 0.5 for both "mid" texts. Of six elements three remain.
TEST(VisionOCRRanking, ByEmbeddingWhenTheEngineIsReady) {
  // Exact scores: "save" against "x save" gives 1/sqrt(2); a fixed vector
  // gives 0.3 exactly.
  auto engine = std::make_unique<EmbeddingEngine>([](const std::string& text) -> std::optional<Embedding> {
    if (text == "point three") return Embedding{0.3f, 0.9539392f};
    if (text == "query") return Embedding{1.0f, 0.0f};
    if (text == "high") return Embedding{0.9f, 0.4358899f};
    if (text == "mid a" || text == "mid b") return Embedding{0.5f, 0.8660254f};
    // Same vector as the query, so it would score 1 and come first if its length did not rule it
    // out.
    if (text == "q") return Embedding{1.0f, 0.0f};
    return std::nullopt;
  });
  // The two equal scores stand at opposite ends of the input, so an unstable sort could swap them.
  std::vector<OCRElement> elements = {el("mid a"), el("point three"), el("q"), el("high"), el("unknown"), el("mid b")};
  auto ranked = texts(VisionOCR::rankBySimilarity("query", elements, 10, *engine));
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].first, "high");
  EXPECT_EQ(ranked[1].first, "mid a") << "equal scores keep their input order";
  EXPECT_EQ(ranked[2].first, "mid b");
  EXPECT_EQ(texts(VisionOCR::rankBySimilarity("query", elements, 2, *engine)).size(), 2u);
  EXPECT_TRUE(VisionOCR::rankBySimilarity("query", {el("point three"), el("q")}, 5, *engine).empty())
      << "0.3 itself is dropped, a one-character element never scores, and there is no fallback";
  EXPECT_TRUE(VisionOCR::rankBySimilarity("query", {}, 5, *engine).empty());
}

// An engine without an embedding function and one that yields no vector for the query must both
// lead to the same text matching. An exact match ignoring case scores 1 and displaces mere
// containment at 0.8; a word of the query scores 0.6, which "now" earns and the two-letter "OK"
// does not. A limit of 0 still returns the exact match.
TEST(VisionOCRRanking, ByTextWhenTheEngineCannotServe) {
  auto notReady = std::make_unique<EmbeddingEngine>();
  auto noQueryVector = std::make_unique<EmbeddingEngine>([](const std::string&) { return std::optional<Embedding>{}; });
  struct Case {
    std::string query;
    std::vector<std::string> elements;
    int limit;
    std::vector<std::pair<std::string, float>> expected;
  } cases[] = {
      {"Sign In", {"Sign in to continue", "sign in"}, 5, {{"sign in", 1.0f}}},
      {"Sign In", {"Sign in to continue"}, 5, {{"Sign in to continue", 0.8f}}},
      {"click OK now", {"OK"}, 5, {}},
      {"click OK now", {"OK", "now"}, 5, {{"now", 0.6f}}},
      {"Sign In", {"sign in"}, 0, {{"sign in", 1.0f}}},
      {"ÉCRAN", {"Écran"}, 3, {{"Écran", 1.0f}}},
  };
  // Raw pointers only borrow the engines; the unique_ptrs above own them for the whole loop.
  for (auto* engine : {notReady.get(), noQueryVector.get()})
    for (const auto& c : cases) {
      std::vector<OCRElement> elements;
      for (const auto& text : c.elements) elements.push_back(el(text));
      EXPECT_EQ(texts(VisionOCR::rankBySimilarity(c.query, elements, c.limit, *engine)), c.expected) << c.query;
    }
}

}  // namespace
}  // namespace vexa
