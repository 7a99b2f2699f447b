// The stitch job over real movies: segments made by the ffmpeg command,
// rendered and joined by the media layer with lines from a counting speech
// provider, and the result read back by ffprobe.
#include <gtest/gtest.h>

#include "base/file_util.h"
#include "speech/tts_manager.h"
#include "base/test_support.h"
#include "recording/demo_bag.h"
#include "recording/recognition_test_support.h"
#include "tools/stitch_job.h"
#include "tools/stitch_test_support.h"
#include "tools/tool_services_test_support.h"
#include "video/testing/counting_provider.h"
#include "video/testing/media_fixtures.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;
using testing::keep;
using testing::narrativeOf;

// The cloud voice the shared manager would pick, answering every line with
// the same clip.
class OneClipVoice : public testing::CountingProvider {
 public:
  using CountingProvider::CountingProvider;
  std::string providerId() const override { return "openai"; }
};

class StitchMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::ffmpegPresent()) GTEST_SKIP() << "the ffmpeg command is missing";
  }

  // A line of `seconds` as the provider's WAV answer.
  static std::string lineOf(const fs::path& scratch, double seconds) {
    fs::path wav = scratch / ("line-" + std::to_string(seconds) + ".wav");
    testing::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=44100:duration=" + std::to_string(seconds),
                        wav.string()});
    return base::readFile(wav).value_or("");
  }

  vexa::testing::ScopedTempHome home;
};

// Without a tail the combined video lasts the narratives' 6 s; a first line
// 1 s longer than its stretch holds a frame and makes every later row land
// 1 s later, and the combined video lasts the renders' sum either way.
TEST_F(StitchMediaTest, TwoSegmentsJoinIntoTheSumOfTheirRenders) {
  struct Case {
    const char* name;
    double lineSeconds;
    double tail;
  };
  for (const Case& c : {Case{"lines within their stretches", 1.0, 0.0}, Case{"a line that runs on", 2.5, 1.0}}) {
    testing::StitchBag bag(home.path() / c.name);
    for (const char* name : {"seg-01-a", "seg-02-b"}) {
      bag.segment(name, narrativeOf({keep(0, 1.5, std::string("Line of ") + name), keep(1.5, 3)}),
                  {json{{"kind", "tool"}, {"t", 2}, {"tool", "web.click"}}.dump()});
      testing::makeMovie(bag.folder(name) / "video.mp4", {.seconds = 3, .tone = true});
    }
    bag.listSegments({"seg-01-a", "seg-02-b"});
    auto plan = planStitch(bag.root());
    ASSERT_TRUE(plan.ok()) << c.name;
    auto provider = std::make_shared<testing::CountingProvider>(lineOf(home.path(), c.lineSeconds));
    StitchServices services = StitchServices::live(sharedSpeech().manager, sharedDemoBag());
    services.resolveProvider = [provider] { return provider; };
    StitchJobInput input{plan->segments, bag.root(), false, std::nullopt, false, 2, 0, 2, {}};

    auto outcome = stitchJob(input, services);
    ASSERT_EQ(outcome.result["status"], "stitched") << c.name << ": " << outcome.result;
    EXPECT_EQ(provider->calls, 2) << c.name;
    double first = outcome.result["render_results"][0]["duration"];
    double second = outcome.result["render_results"][1]["duration"];
    EXPECT_NEAR(first, 3 + c.tail, 0.05) << c.name;
    EXPECT_NEAR(second, 3 + c.tail, 0.05) << c.name;
    json media = testing::probe(bag.root() / "combined.mp4");
    EXPECT_NEAR(testing::numberOf(media["format"], "duration"), first + second, 0.15) << c.name;

    std::vector<double> times;
    auto log = base::readFile(bag.root() / "combined.actions.jsonl");
    ASSERT_TRUE(log) << c.name;
    for (size_t at = 0; at < log->size();) {
      size_t end = log->find('\n', at);
      times.push_back(json::parse(log->substr(at, end - at))["t"]);
      at = end + 1;
    }
    ASSERT_EQ(times.size(), 2u) << c.name;
    EXPECT_NEAR(times[0], 2 + c.tail, 0.01) << c.name;
    EXPECT_NEAR(times[1], first + 2 + c.tail, 0.01) << c.name;
  }
}

// Subtitles burnt into the joined video: a line of the second segment shows
// its pill when it is heard on the combined video, after the first
// segment's line and the quiet between them.
TEST_F(StitchMediaTest, TheSecondSegmentsSubtitleShowsWhenItsLineIsHeard) {
  if (!testing::espeakPresent()) GTEST_SKIP() << "espeak-ng is missing";
  testing::offscreenGui();  // the subtitle pills are drawn by Qt
  fs::path speech = home.path() / "speech.wav";
  testing::makeSpeech(speech, {{0.1, "Open the dashboard."}}, 0.1);
  auto voice = std::make_shared<OneClipVoice>(base::readFile(speech));
  TTSManager manager{{voice}};

  testing::StitchBag bag(home.path() / "demo");
  // Both lines at the start of a 4 s segment; the second one's 4 s later on the joined video.
  for (auto [name, colour] : {std::pair{"seg-01-a", "white"}, std::pair{"seg-02-b", "yellow"}}) {
    bag.segment(name, narrativeOf({keep(0, 4, std::string("Open the dashboard."))}));
    testing::runFfmpeg({"-f", "lavfi", "-i", std::string("color=c=") + colour + ":s=320x240:r=30:d=4", "-f", "lavfi",
                        "-i", "sine=frequency=440:duration=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                        "-shortest", (bag.folder(name) / "video.mp4").string()});
  }
  bag.listSegments({"seg-01-a", "seg-02-b"});
  auto plan = planStitch(bag.root());
  ASSERT_TRUE(plan.ok());
  StitchJobInput input{plan->segments, bag.root(), true, std::nullopt, false, 2, 0, 2, {}};

  auto outcome = stitchJob(input, StitchServices::live(manager, sharedDemoBag()));
  ASSERT_EQ(outcome.result["status"], "stitched") << outcome.result;
  EXPECT_FALSE(outcome.result.contains("warnings")) << outcome.result;
  fs::path combined = bag.root() / "combined.mp4";
  EXPECT_NEAR(testing::numberOf(testing::probe(combined)["format"], "duration"), 8, 0.15);
  EXPECT_TRUE(fs::exists(bag.root() / "combined.words.json"));
  EXPECT_FALSE(fs::exists(bag.root() / "combined.narrated.mp4"));

  // Dark pill pixels on the light frames, counted as ffmpeg decodes them.
  auto darkPixels = [&](double at) {
    auto picture = testing::decodeFrame(combined, at, 320, 240);
    int dark = 0;
    for (int y = 0; y < picture.height && !picture.rgb.empty(); ++y)
      for (int x = 0; x < picture.width; ++x) {
        auto p = picture.at(x, y);
        if (p[0] < 90 && p[1] < 90 && p[2] < 90) ++dark;
      }
    return dark;
  };
  const double spoken = 0.7;  // within "Open the dashboard." after its 0.1 s of quiet
  EXPECT_GT(darkPixels(spoken), 200) << "the first line's subtitle";
  EXPECT_EQ(darkPixels(3.5), 0) << "nothing is said at the end of the first segment";
  EXPECT_GT(darkPixels(4 + spoken), 200) << "the second line's subtitle, heard 4 s in";
}

}  // namespace
}  // namespace vexa::tools
