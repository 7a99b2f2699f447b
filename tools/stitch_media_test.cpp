// The stitch job over real movies: segments made by the ffmpeg command,
// rendered and joined by the media layer with lines from a counting speech
// provider, and the result read back by ffprobe.
#include <gtest/gtest.h>

#include "base/file_util.h"
#include "base/test_support.h"
#include "tools/stitch_job.h"
#include "tools/stitch_test_support.h"
#include "video/testing/counting_provider.h"
#include "video/testing/media_fixtures.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;
using testing::keep;
using testing::narrativeOf;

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
    StitchServices services = StitchServices::live();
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

}  // namespace
}  // namespace vexa::tools
