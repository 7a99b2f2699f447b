// Word-timed subtitles: entries read back from the word list, phrases cut at
// sentence marks, late commas and five words, and the pill images drawn on
// Qt's offscreen platform with the installed sans face.
#include "video/video_narrator_subtitles.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <cmath>

#include "recording/recognition_test_support.h"

namespace vexa::VideoNarratorCoordinator {
namespace {

const QColor kWhite(255, 255, 255);
// Repeated here because the parser's colour constants are local to its source file.
const QColor kSystemRed(255, 59, 48);

// Each inner pair starts with a text, so the braces build a JSON object, not an array.
json word(const std::string& text, double s, double e) { return {{"t", text}, {"s", s}, {"e", e}}; }

// A missing or mistyped text or time refuses the entry, while a colour that is unknown or no text
// only falls back to white.
TEST(SubtitleEntryTest, EntriesNeedTextAndTimesAndColoursResolveAsWritten) {
  struct Case {
    const char* name;
    json entry;
    // The expected start, or nullopt where the entry must be refused; the colour beside it is then
    // not looked at.
    std::optional<double> s;
    QColor color;
  } cases[] = {
      {"integer start", json::parse(R"({"t": "Go", "s": 3, "e": 3.5})"), 3.0, kWhite},
      {"end as text", json::parse(R"({"t": "Go", "s": 3, "e": "3.5"})"), std::nullopt, kWhite},
      {"text as number", json::parse(R"({"t": 7, "s": 3, "e": 3.5})"), std::nullopt, kWhite},
      {"lower-case red", json::parse(R"({"t": "Go", "s": 1, "e": 2, "emphasize": "red"})"), 1.0, kSystemRed},
      {"capitalised Red draws white", json::parse(R"({"t": "Go", "s": 1, "e": 2, "emphasize": "Red"})"), 1.0, kWhite},
      {"amber hex", json::parse(R"({"t": "Go", "s": 1, "e": 2, "emphasize": "#fbbf24"})"), 1.0, QColor(251, 191, 36)},
      {"colour not a text", json::parse(R"({"t": "Go", "s": 1, "e": 2, "emphasize": 5})"), 1.0, kWhite},
  };
  for (const auto& c : cases) {
    auto read = entry(c.entry);
    ASSERT_EQ(read.has_value(), c.s.has_value()) << c.name;
    if (!read) continue;
    EXPECT_EQ(read->s, *c.s) << c.name;
    EXPECT_EQ(read->color, c.color) << c.name;
  }
}

// In the comma case "there," is only the second word and runs on, while "friend," is the third and
// closes. The word go. ends in a quote, not a stop, so its phrase carries on to the fifth word and
// leaves one over.
TEST(SubtitlePhrasesTest, PhrasesCloseAtSentenceMarksLateCommasAndFiveWords) {
  auto words = [](std::vector<std::string> texts) {
    // Word number i runs from i to i + 0.5 seconds, so the times ascend without touching.
    std::vector<json> entries;
    for (size_t i = 0; i < texts.size(); ++i) entries.push_back(word(texts[i], double(i), double(i) + 0.5));
    return entries;
  };
  auto sizes = [](const std::vector<SubtitlePhrase>& phrases) {
    std::vector<size_t> out;
    for (const auto& phrase : phrases) out.push_back(phrase.words.size());
    return out;
  };
  std::vector<std::string> twelve(12, "word");
  struct Case {
    const char* name;
    std::vector<json> entries;
    std::vector<size_t> sizes;
  } cases[] = {
      {"twelve plain words", words(twelve), {5, 5, 2}},
      {"the comma closes from the third word", words({"Hi,", "there,", "friend,", "again"}), {3, 1}},
      {"a first word with a stop", words({"Done.", "Next", "one"}), {1, 2}},
      {"a quote after the stop runs on", words({"He", "said", "\"go.\"", "and", "left", "now"}), {5, 1}},
      {"unreadable entries skipped", {word("One", 0, 1), json{{"t", "x"}, {"s", 1}}, word("two", 2, 3)}, {2}},
      {"nothing", {}, {}},
  };
  // In the case with an unreadable entry, the middle one lacks its end time; it is left out
  // without closing the phrase, so the words around it share one.
  for (const auto& c : cases) EXPECT_EQ(sizes(buildSubtitlePhrases(c.entries)), c.sizes) << c.name;

  // "it." closes the first phrase, which must span from the start of "Save" to the end of "it.",
  // and "Later" is left over to form the second.
  auto phrases = buildSubtitlePhrases({word("Save", 1.25, 1.5), word("it.", 1.75, 2.125), word("Later", 5, 6)});
  ASSERT_EQ(phrases.size(), 2u);
  EXPECT_EQ(phrases[0].tStart, 1.25);
  EXPECT_EQ(phrases[0].tEnd, 2.125);
  EXPECT_EQ(phrases[0].words[1].first, "it.");
}

// 562.5 × 0.032 is exactly the floor of 18, while a height of 400 would give 12.8 and is raised to
// it.
TEST(SubtitleLayoutTest, FontSizeFollowsTheRenderHeightWithAFloor) {
  struct Case {
    double height, fontSize;
  } cases[] = {{1080, 34.56}, {720, 23.04}, {562.5, 18}, {400, 18}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(SubtitleLayout::forRenderHeight(c.height).fontSize, c.fontSize) << c.height;
  // All from the font size of 34.56: 0.9, 0.5, 0.4 and 0.35 times it.
  auto layout = SubtitleLayout::forRenderHeight(1080);
  EXPECT_DOUBLE_EQ(layout.horizontalPadding, 31.104);
  EXPECT_DOUBLE_EQ(layout.verticalPadding, 17.28);
  EXPECT_DOUBLE_EQ(layout.cornerRadius, 13.824);
  EXPECT_DOUBLE_EQ(layout.wordGap, 12.096);
}

// Rendering answers nothing unless a GUI application exists, so offscreenGui is called before each
// test.
class SubtitleImageTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::offscreenGui(); }

  // The times are fixed at 0 and 1, as drawing does not read them.
  static SubtitlePhrase phrase(std::vector<std::pair<std::string, QColor>> words) { return {0, 1, std::move(words)}; }
};

// The expected size is worked out from the font's metrics instead of being fixed in pixels,
// because the installed face decides the widths.
TEST_F(SubtitleImageTest, ThePillIsSizedFromTheFontsOwnMetrics) {
  auto image = renderSubtitleImage(phrase({{"Open", kWhite}, {"Settings", kWhite}}), 1280, 720);
  ASSERT_TRUE(image);
  // 720 × 0.032, above the floor of 18.
  const double f = 23.04;
  // Has the resolution the renderer measures at; with another one the same point size would give
  // other widths.
  QImage probe(1, 1, QImage::Format_RGBA8888_Premultiplied);
  probe.setDotsPerMeterX(2835);
  probe.setDotsPerMeterY(2835);
  QFontMetricsF metrics(subtitleFont(f), &probe);
  // Each word is rounded up by itself, as makeToken does, and two words have one gap between them.
  double text = std::ceil(metrics.horizontalAdvance("Open")) + std::ceil(metrics.horizontalAdvance("Settings")) + 0.35 * f;
  double line = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
  // 1.8 f is the horizontal padding of 0.9 f on both sides; the height below adds 0.5 f twice.
  EXPECT_EQ(image->width(), static_cast<int>(std::ceil(text + 1.8 * f)));
  EXPECT_EQ(image->height(), static_cast<int>(std::ceil(line + f)));
  // A pixel size of f: the line is about 1.2 f tall whatever face was found.
  EXPECT_GT(line, f);
  EXPECT_LT(line, 1.5 * f);
  EXPECT_EQ(image->format(), QImage::Format_RGBA8888_Premultiplied);
}

TEST_F(SubtitleImageTest, APhraseTooWideIsShrunkWholeToFitTheRender) {
  std::vector<std::pair<std::string, QColor>> words(40, {"overlong", kWhite});
  auto image = renderSubtitleImage(phrase(words), 1280, 720);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 1178);  // ⌈1280 × 0.92⌉, on one line
  // Unscaled, the vertical padding alone is 23 pixels and the line is taller than the font size of
  // 23.04, so a height below 40 shows that the shrinking took in the height too.
  EXPECT_LT(image->height(), 40);
  EXPECT_FALSE(renderSubtitleImage(phrase({}), 1280, 720));
}

// Follows colours from the word entries through grouping to the painted pixels.
TEST_F(SubtitleImageTest, PaddingIsTranslucentBlackAndWordsShowTheirColours) {
  // "red" is the system red; "Red" names no colour and draws white.
  auto entries = std::vector<json>{word("WWW", 0, 1), word("MMM", 1, 2)};
  entries[0]["emphasize"] = "red";
  entries[1]["emphasize"] = "Red";
  auto phrases = buildSubtitlePhrases(entries);
  // Neither word ends in a mark, so both stay in one phrase and one image.
  ASSERT_EQ(phrases.size(), 1u);
  auto image = renderSubtitleImage(phrases[0], 1920, 1080);
  ASSERT_TRUE(image);
  auto layout = SubtitleLayout::forRenderHeight(1080);

  // Half the padding in from the left and half way down lies inside the pill but short of the
  // first word, so only the background shows.
  QColor padding = QColor::fromRgba(image->pixel(static_cast<int>(layout.horizontalPadding / 2), image->height() / 2));
  EXPECT_EQ(padding.red() + padding.green() + padding.blue(), 0);
  // 0.92 × 255 is 234.6; the tolerance of 1 allows for rounding to eight bits.
  EXPECT_NEAR(padding.alpha(), 0.92 * 255, 1);
  EXPECT_EQ(qAlpha(image->pixel(0, 0)), 0) << "the corner is rounded off";

  // Count the pixels of each word's colour left and right of the middle.
  int redLeft = 0, redRight = 0, whiteLeft = 0, whiteRight = 0;
  // Only opaque pixels of the exact colour count, which leaves out the blended edges of
  // antialiased letters. The split relies on the image's middle falling between the two words, so
  // words of very different widths would upset it.
  for (int y = 0; y < image->height(); ++y)
    for (int x = 0; x < image->width(); ++x) {
      QRgb p = image->pixel(x, y);
      bool left = x < image->width() / 2;
      if (qAlpha(p) == 255 && qRed(p) == 255 && qGreen(p) == 59 && qBlue(p) == 48) (left ? redLeft : redRight)++;
      if (qAlpha(p) == 255 && qRed(p) == 255 && qGreen(p) == 255 && qBlue(p) == 255) (left ? whiteLeft : whiteRight)++;
    }
  // The first word must be red and on the left, the second white and on the right, with neither
  // colour crossing over.
  EXPECT_GT(redLeft, 50);
  EXPECT_EQ(redRight, 0);
  EXPECT_GT(whiteRight, 50);
  EXPECT_EQ(whiteLeft, 0);
}

}  // namespace
}  // namespace vexa::VideoNarratorCoordinator
