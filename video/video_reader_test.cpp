// The video reader: its sampling plan, its grouping and reading order, the
// collection of frames from many threads, and whole reads of videos made by
// the ffmpeg command, recognised by Tesseract.
#include "video/video_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <thread>

#include "base/log_capture.h"
#include "base/test_support.h"
#include "platform/linux/tesseract_text_recognizer.h"
#include "platform/platform.h"
#include "recording/recognition_test_support.h"
#include "video/testing/media_fixtures.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using testing::ScreenSpec;

// With the default height the reading order allows 6 px within a row, and equal heights make a
// difference in y the same as a difference between centres.
OCRElement element(std::string text, std::int64_t x, std::int64_t y, std::int64_t height = 10, float confidence = 0.9f,
                   std::int64_t width = 40) {
  return OCRElement(std::move(text), confidence, x, y, width, height);
}

std::vector<std::string> textsOf(const std::vector<OCRElement>& elements) {
  std::vector<std::string> texts;
  for (const auto& e : elements) texts.push_back(e.text);
  return texts;
}

TEST(VideoReaderPlan, ClampsTheRateAndCountsTheFrames) {
  struct Case {
    double duration, fps, sampled;
    std::int64_t count;
  };
  // Counts are floor(duration × clamped rate) + 1. Asking 10 s at 0.1 fps is raised to 0.5, an
  // interval of 2 s, hence 5 + 1 = 6. The last row gives 19999 + 1 = 20000, exactly the limit,
  // which is still allowed.
  const Case cases[] = {
      {0.3, 2, 2.0, 1}, {10, 2, 2.0, 21}, {10, 0.1, 0.5, 6}, {10, 30, 10.0, 101}, {10800, 1, 1.0, 10801},
      {9999.5, 2, 2.0, 20000},
  };
  for (const auto& c : cases) {
    auto plan = VideoReader::samplingPlan(c.duration, c.fps);
    ASSERT_TRUE(std::holds_alternative<VideoReader::SamplingPlan>(plan)) << c.duration << " at " << c.fps;
    const auto& p = std::get<VideoReader::SamplingPlan>(plan);
    EXPECT_EQ(p.fps, c.sampled);
    EXPECT_EQ(p.count, c.count) << c.duration << " at " << c.fps;
  }
  auto tenSeconds = std::get<VideoReader::SamplingPlan>(VideoReader::samplingPlan(10, 2)).times();
  ASSERT_EQ(tenSeconds.size(), 21u);
  for (size_t i = 0; i < tenSeconds.size(); ++i) {
    EXPECT_EQ(tenSeconds[i].timescale, 600);
    // Exact comparison works here because half a second is 300 whole units of the timescale 600.
    EXPECT_EQ(tenSeconds[i].seconds(), 0.5 * static_cast<double>(i));
  }
  // The last sample never lies past the end.
  auto ragged = std::get<VideoReader::SamplingPlan>(VideoReader::samplingPlan(0.9, 4)).times();
  // 0.9 s at 4 fps is 3.6 intervals, so three whole ones plus the sample at 0; the last lies at 3
  // × 0.25 = 0.75.
  ASSERT_EQ(ragged.size(), 4u);
  EXPECT_EQ(ragged.back().seconds(), 0.75);
}

TEST(VideoReaderPlan, RefusesMoreThanTwentyThousandFramesWithAHint) {
  // 10800 s at 2 fps would be 21600 + 1 samples. The same length at 1 fps passes in the test
  // above, which is what the hint suggests.
  auto plan = VideoReader::samplingPlan(10800, 2);
  ASSERT_TRUE(std::holds_alternative<json>(plan));
  EXPECT_EQ(std::get<json>(plan),
            (json{{"error", "video too long to sample: 10800s at 2.0 fps would be 21601 frames (max 20000)"},
                  {"hint", "call with a lower fps (e.g. fps: 1.0) or trim the input first"}}));
  // The message gives the clamped rate, 10.0 and not 12, and cuts the length down to whole
  // seconds. The count comes from the uncut length: 2001.7 × 10 + 1 = 20018.
  EXPECT_EQ(std::get<json>(VideoReader::samplingPlan(2001.7, 12))["error"],
            "video too long to sample: 2001s at 10.0 fps would be 20018 frames (max 20000)");
}

TEST(VideoReaderText, SignatureAndMergeKeyOnTrimmedLowerCaseText) {
  // The tab-only element has an empty key, so it must appear in neither the signature nor the
  // merged list.
  std::vector<OCRElement> a = {element(" Save ", 0, 0, 10, 0.5f), element("\t", 0, 0), element("Open", 0, 20)};
  std::vector<OCRElement> b = {element("SAVE", 50, 50, 10, 0.9f), element("open", 10, 20, 10, 0.5f),
                               element("Close", 0, 40)};
  EXPECT_EQ(VideoReader::textSignature(a), "open\x1fsave");
  EXPECT_EQ(VideoReader::textSignature({}), "");
  // Duplicates stay in the signature.
  EXPECT_EQ(VideoReader::textSignature({element("b", 0, 0), element("a", 0, 0), element("b", 0, 0)}),
            "a\x1f" "b\x1f" "b");
  auto merged = VideoReader::mergeElements(a, b);
  // Sorted before comparing: this test fixes which elements survive, not the order mergeElements
  // returns them in.
  auto texts = textsOf(merged);
  std::sort(texts.begin(), texts.end());
  // A strictly more confident later element wins; a tie keeps the earlier one.
  EXPECT_EQ(texts, (std::vector<std::string>{"Close", "Open", "SAVE"}));
  auto open = std::find_if(merged.begin(), merged.end(), [](const auto& e) { return e.text == "Open"; });
  // The surviving "Open" still has its own position, x = 0. The weaker reading at x = 10 changed
  // nothing in it.
  EXPECT_EQ(open->x, 0);
}

TEST(VideoReaderText, ReadingOrderGoesByRowsThenLeftToRight) {
  // Ten pixels high on average: rows within six pixels of each other.
  std::vector<OCRElement> elements = {element("right", 200, 100), element("below", 0, 107),
                                      element("left", 10, 104), element("top", 300, 20)};
  // "left" and "right" share a row (4 px); "below" is 7 px under "right" but
  // 3 px under "left": the comparison chains, and any order of those three
  // is allowed, as long as "top" leads.
  auto ordered = VideoReader::readingOrder(elements);
  ASSERT_EQ(ordered.size(), 4u);
  EXPECT_EQ(ordered[0].text, "top");
  // Rows at 30 and 60 px are far apart, while "d" is only 3 px below "c" and so shares its row. No
  // chain arises here, so the full order can be checked.
  std::vector<OCRElement> rows = {element("c", 0, 60), element("b", 90, 30), element("a", 10, 30),
                                  element("d", 30, 63)};
  EXPECT_EQ(textsOf(VideoReader::readingOrder(rows)), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(VideoReader::readingOrder({}).empty());
}

TEST(VideoReaderText, AChainOfRowsSortsInBoundsAndKeepsEveryElement) {
  // Each element lies 5 px below and left of the last: every neighbour pair
  // shares a row, distant pairs do not. A sort that trusts the comparison to
  // be a strict weak ordering may run off the list here.
  std::vector<OCRElement> chain;
  // Neighbours differ by 5 px in y, within the tolerance of 6; elements two apart differ by 10 and
  // are ordered by height on the page. Left to right and top to bottom disagree along the whole
  // chain, which makes the comparison run in circles.
  for (int i = 0; i < 400; ++i) chain.push_back(element("e" + std::to_string(i), 4000 - 7 * i, 5 * i));
  // The fixed seed gives the same starting order on each run, so a failure can be repeated.
  std::mt19937 shuffle(7);
  std::shuffle(chain.begin(), chain.end(), shuffle);
  auto ordered = VideoReader::readingOrder(chain);
  auto before = textsOf(chain);
  auto after = textsOf(ordered);
  // Both lists are sorted by text because only their contents are compared. A chain like this has
  // no single right order, but nothing may be lost or doubled.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);
}

FeaturePrint printOf(float level) { return FeaturePrint{std::vector<float>(16, level)}; }

TEST(VideoReaderGrouping, SameScreenByPrintBelowTheMergeDistanceElseByText) {
  FeaturePrint a = printOf(0.1f);
  FeaturePrint b = a;
  // Changing 3 of the 16 values gives two prints that differ yet can still be compared.
  for (int i = 0; i < 3; ++i) b.values[i] = 0.9f;
  // The distance is taken from the printer itself, so the test holds the boundary without
  // depending on how distance is measured.
  float d = *FeaturePrinter::distance(a, b);
  std::vector<OCRElement> one = {element("One", 0, 0)};
  std::vector<OCRElement> two = {element("Two", 0, 0)};
  // Exactly the merge distance starts a new segment; just above it keeps one.
  EXPECT_FALSE(VideoReader::isSameScreen(a, b, one, one, d));
  // nextafter gives the smallest float above d, so the limit is tested to the last bit. The texts
  // differ here and agree in the line before: in both cases the print overrules them.
  EXPECT_TRUE(VideoReader::isSameScreen(a, b, one, two, std::nextafter(d, 1.0f)));
  // Without a print, or with prints that cannot be compared, texts decide.
  FeaturePrint other{{0.5f}};
  // The key ignores case, blanks and position, so " one " elsewhere on the screen still matches
  // "One".
  EXPECT_TRUE(VideoReader::isSameScreen(std::nullopt, b, one, {element(" one ", 9, 9)}, 0.12f));
  EXPECT_FALSE(VideoReader::isSameScreen(a, std::nullopt, one, two, 0.12f));
  // One value against sixteen gives no distance, and the equal texts then keep the frames
  // together.
  EXPECT_TRUE(VideoReader::isSameScreen(a, other, one, one, 0.12f));
}

TEST(VideoReaderGrouping, ComparesWithTheLastSegmentOnlyAndEndsLoneFrames) {
  using VideoReader::Frame;
  // Given out of time order on purpose. Sorted, they show A at 0 and 0.5, B at 1.0 and A again at
  // 1.5 and 2.0. The second A must open a new segment although its print equals the first one's,
  // because B lies between.
  std::vector<Frame> frames = {
      {1.0, {element("B", 0, 0)}, printOf(0.9f)}, {0.0, {element("A", 0, 0)}, printOf(0.1f)},
      {0.5, {element("A", 0, 0, 10, 0.95f), element("Clock", 9, 9)}, printOf(0.1f)},
      {1.5, {element("A", 0, 0)}, printOf(0.1f)}, {2.0, {element("A", 0, 0)}, std::nullopt},
  };
  auto segments = VideoReader::groupIntoSegments(frames, 2.2, 2.0, 0.12f);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].tStart, 0.0);
  EXPECT_EQ(segments[0].tEnd, 0.5);
  // "Clock" was seen in one frame only, but a segment keeps each text that any of its frames
  // showed.
  EXPECT_EQ(segments[0].elements.size(), 2u);
  // The reading at 0.95 replaced the earlier one at 0.9 in place, so "A" is still the first
  // element.
  EXPECT_EQ(segments[0].elements[0].confidence, 0.95f);
  // A lone frame ends one interval later, or at the end of the video.
  EXPECT_EQ(segments[1].tStart, 1.0);
  EXPECT_EQ(segments[1].tEnd, 1.5);
  // The frame without a print matched the segment's merged text.
  EXPECT_EQ(segments[2].tStart, 1.5);
  EXPECT_EQ(segments[2].tEnd, 2.0);
  // One interval would end at 2.0 + 0.5 = 2.5, past the video's 2.2 s, so the end of the video
  // wins.
  auto lone = VideoReader::groupIntoSegments({{2.0, {}, std::nullopt}}, 2.2, 2.0, 0.12f);
  EXPECT_NEAR(lone[0].tEnd, 2.2, 1e-12);

  auto result = VideoReader::result("/v.mp4", 2.2004, 2.0, 5, segments);
  EXPECT_EQ(result["duration"], 2.2);
  EXPECT_EQ(result["frames_sampled"], 5);
  // The centres are 9 px apart, more than the 6 px tolerance, so these are two rows with "A" on
  // top.
  EXPECT_EQ(result["segments"][0]["text"], (json{"A", "Clock"}));
  // Halves move away from zero on both sides, so the sign does not change the size of the result.
  EXPECT_EQ(VideoReader::roundMillis(0.0005), 0.001);
  EXPECT_EQ(VideoReader::roundMillis(-0.0005), -0.001);
}

// Pictures of text, each recognised by Tesseract.
class TesseractSuite : public ::testing::Test {
 protected:
  // A fixture member, so it lasts for one test: gtest builds a new fixture object for each.
  platform::ScopedBackend<platform::TextRecognizer> backend{std::make_shared<platform::TesseractTextRecognizer>()};
};

using FrameCollection = TesseractSuite;

TEST_F(FrameCollection, CompletionsInOrderOnOneThreadEqualThoseOutOfOrderOnEight) {
  std::vector<testing::DrawnLine> first = {{"Welcome back", 20, 60}, {"Sign in to continue", 20, 120}};
  std::vector<testing::DrawnLine> second = {{"Account settings", 20, 60}, {"Change password", 20, 120}};
  QImage welcome = testing::drawLines(480, 200, first);
  QImage settings = testing::drawLines(480, 200, second);
  std::vector<VideoReader::FrameCompletion> completions;
  // Twelve pictures half a second apart: the welcome screen from 0 to 2.5 s, settings from 3.0 to
  // 4.5 and welcome again at 5.0 and 5.5. That makes three segments only if they are put back in
  // time order.
  for (int i = 0; i < 12; ++i)
    completions.push_back({0.5 * i, i < 6 || i >= 10 ? welcome : settings, std::nullopt});
  // One completion with an error and one with neither picture nor error. Both add no frame, yet
  // both must be counted down, or the wait for all 14 would never end.
  completions.push_back({6.0, std::nullopt, "decoder gave up"});
  completions.push_back({6.5, std::nullopt, std::nullopt});

  // Does what a read does after decoding, with the order of arrival and the number of threads left
  // open.
  auto readWith = [&](std::vector<VideoReader::FrameCompletion> order, int threads) {
    VideoReader::FrameCollector collector(static_cast<std::int64_t>(order.size()));
    std::vector<std::thread> workers;
    // Fetching and raising the index is one atomic step, so each completion is handed in by
    // exactly one thread.
    std::atomic<size_t> next{0};
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (size_t i; (i = next++) < order.size();) collector.complete(order[i]);
      });
    // The wait ends with the last countdown, when threads may still be on their way out. They are
    // joined before the collector and the index they refer to go out of scope.
    collector.wait();
    for (auto& w : workers) w.join();
    auto frames = collector.box().takeAll();
    size_t sampled = frames.size();
    return VideoReader::result("/v.mp4", 6.5, 2.0, sampled,
                               VideoReader::groupIntoSegments(std::move(frames), 6.5, 2.0, 0.12f));
  };
  testing::LogCapture log;
  json inOrder = readWith(completions, 1);
  std::mt19937 random(42);
  auto shuffled = completions;
  // Only the order of arrival is shuffled; each completion keeps its own time, from which grouping
  // restores the sequence.
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  json outOfOrder = readWith(shuffled, 8);
  EXPECT_EQ(inOrder, outOfOrder);
  // 12 of 14, since the two completions without a picture are not counted as sampled.
  EXPECT_EQ(inOrder["frames_sampled"], 12);
  ASSERT_EQ(inOrder["segments"].size(), 3u) << inOrder.dump();
  EXPECT_EQ(inOrder["segments"][0]["text"], (json{"Welcome back", "Sign in to continue"}));
  EXPECT_EQ(inOrder["segments"][1]["text"], (json{"Account settings", "Change password"}));
  EXPECT_EQ(inOrder["segments"][1]["t_start"], 3.0);
  EXPECT_EQ(inOrder["segments"][1]["t_end"], 4.5);
  // One line from each of the two runs. The completion with neither picture nor error logs
  // nothing.
  EXPECT_EQ(testing::occurrences(log.text(), "[video-reader] frame failed at 6.0s: decoder gave up"), 2u);
}

// Videos made by the ffmpeg command.
class VideoReads : public testing::MovieSuite<VideoReads> {
 protected:
  static void SetUpTestSuite() {
    using testing::makeScreens;
    movies = new testing::MovieFolder(
        "vexa-reader-",
        {
            {"short.mp4", [](const fs::path& p) { makeScreens(p, {{0.3, {"Loading"}}}); }},
            {"static.mp4",
             [](const fs::path& p) { makeScreens(p, {{10, {"Quarterly report", "Revenue grew again"}}}, 480, 270, 10); }},
            {"aba.mp4",
             [](const fs::path& p) {
               makeScreens(p, {{2, {"Welcome back", "Sign in to continue"}},
                               {2, {"Account settings", "Change password"}},
                               {2, {"Welcome back", "Sign in to continue"}}});
             }},
            {"tone.m4a", [](const fs::path& p) { testing::makeToneOnly(p, 2); }},
        });
  }
  platform::ScopedBackend<platform::TextRecognizer> backend{std::make_shared<platform::TesseractTextRecognizer>()};
};

TEST_F(VideoReads, AShortClipIsOneFrameEndingWithTheClip) {
  // 0.3 s is less than one interval at 2 fps, which leaves only the sample at 0. Its end would be
  // 0.5 and is cut to the clip's 0.3 s.
  auto result = VideoReader::read(fixture("short.mp4").string(), VideoReader::defaultFPS);
  EXPECT_EQ(result["frames_sampled"], 1) << result.dump();
  EXPECT_EQ(result["fps_sampled"], 2.0);
  EXPECT_EQ(result["duration"], 0.3);
  EXPECT_EQ(result["segments"], (json{{{"t_start", 0.0}, {"t_end", 0.3}, {"text", {"Loading"}}}}));
}

TEST_F(VideoReads, AStaticScreenAtSeveralRatesIsOneSegmentOfItsTexts) {
  struct Case {
    double fps, sampled;
    int frames;
  };
  // The second and third rates lie outside the allowed range and are clamped to 0.5 and 10, which
  // gives samples 2 s and 0.1 s apart. The segment must come out the same at each rate.
  for (const auto& c : {Case{2, 2.0, 21}, Case{0.1, 0.5, 6}, Case{30, 10.0, 101}}) {
    auto result = VideoReader::read(fixture("static.mp4").string(), c.fps);
    EXPECT_EQ(result["fps_sampled"], c.sampled);
    EXPECT_EQ(result["frames_sampled"], c.frames) << result.dump();
    ASSERT_EQ(result["segments"].size(), 1u) << result.dump();
    const auto& segment = result["segments"][0];
    EXPECT_EQ(segment["t_start"], 0.0);
    // The last sample asks for 10 s and gets the last frame, at 9.9 s.
    EXPECT_EQ(segment["t_end"], 9.9);
    EXPECT_EQ(segment["text"], (json{"Quarterly report", "Revenue grew again"}));
  }
}

TEST_F(VideoReads, ScreensABAStayThreeSegments) {
  auto result = VideoReader::read(fixture("aba.mp4").string(), 2);
  // Six seconds at 2 fps give 12 + 1 samples. The one at 6.0 finds no frame there and takes the
  // last, at 5.9, hence the final t_end.
  EXPECT_EQ(result["frames_sampled"], 13);
  ASSERT_EQ(result["segments"].size(), 3u) << result.dump();
  json expected = json::array();
  // t_end is the time of the last sample that showed the screen, not the moment it changed: the
  // sample at 2.0 already shows the next one, so the first segment stops at 1.5.
  expected.push_back({{"t_start", 0.0}, {"t_end", 1.5}, {"text", {"Welcome back", "Sign in to continue"}}});
  expected.push_back({{"t_start", 2.0}, {"t_end", 3.5}, {"text", {"Account settings", "Change password"}}});
  expected.push_back({{"t_start", 4.0}, {"t_end", 5.9}, {"text", {"Welcome back", "Sign in to continue"}}});
  EXPECT_EQ(result["segments"], expected);
}

TEST_F(VideoReads, InputsThatAreNoVideoAnswerTheirErrors) {
  // Stands in for the home folder during this test, so that "~" below leads to the copied clip.
  testing::ScopedTempHome home;
  fs::path text = home.path() / "notes.txt";
  std::ofstream(text) << "not a video\n";
  fs::copy_file(fixture("short.mp4"), home.path() / "clip.mp4");
  std::string missing = (home.path() / "gone.mp4").string();
  std::string tone = fixture("tone.m4a").string();

  EXPECT_EQ(VideoReader::read(missing, 2), (json{{"error", "input not found: " + missing}}));
  EXPECT_EQ(VideoReader::read(tone, 2), (json{{"error", "no video track in " + tone}}));
  auto notMedia = VideoReader::read(text.string(), 2)["error"].get<std::string>();
  // rfind with position 0 asks whether the message begins with this text. What follows is the
  // loader's own description and is left open.
  EXPECT_EQ(notMedia.rfind("could not read duration from " + text.string() + ": ", 0), 0u) << notMedia;
  // "~" and a relative path both come back absolute.
  EXPECT_EQ(VideoReader::read("~/clip.mp4", 2)["input"], (home.path() / "clip.mp4").string());
  // The working directory belongs to the whole process. It is put back right after the read, ahead
  // of the checks and before the temporary folder it pointed to goes away.
  auto cwd = fs::current_path();
  fs::current_path(home.path());
  auto relative = VideoReader::read("clip.mp4", 2);
  fs::current_path(cwd);
  EXPECT_EQ(relative["input"], (home.path() / "clip.mp4").string());
  EXPECT_EQ(relative["frames_sampled"], 1);
}

}  // namespace
}  // namespace vexa
