/*
 * Runs qtts-cli voices and say as child processes and checks their output, exit codes and WAV
 * files. The say test first speaks a text whole and uses that result as the measure for a streamed
 * run of the same text and seed. A table of refused calls follows, and then a check that failed
 * syntheses left no file behind.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/process.h"
#include "base/test_paths.h"
#include "quarn-tts/cli/wav_test_support.h"
#include "quarn-tts/ffi/qtts_test_support.h"

namespace qtts {
namespace {

const std::string kCli = vexa::testing::binDir() + "/qtts-cli";

TEST(SayCommandTest, VoicesPrintsTheTableOneVoiceALine) {
  auto run = vexa::base::runProcess({kCli, "voices"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exitCode, 0);
  std::vector<std::string> lines;
  std::istringstream out(run->out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // Asserted, not just expected, because lines[25] below needs 26 rows.
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[0], "0\ten-james\tJames\ten\tmale\t123");
  EXPECT_EQ(lines[19], "19\tru-misha\tMisha\tru\tchild\t123");
  EXPECT_EQ(lines[25], "25\tzh-yue\tYue\tzh\tfemale\t2024");
}

// The status first, then the chunks as they came; the samples in a float
// WAV at the engine's rate, and an exit status of 0 only for status 0.
TEST(SayCommandTest, SaySpeaksThroughTheCInterface) {
  testing::TempFolder folder;
  const std::string dir = testing::stopAfterTextDir().string();
  const auto whole = folder.path() / "whole.wav", streamed = folder.path() / "streamed.wav";

  auto run = vexa::base::runProcess({kCli, "say", dir, "en", "42", "Hello world", whole.string()});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->out, "status 0\n");
  EXPECT_EQ(run->exitCode, 0);
  const testing::Wav a = testing::readWav(whole);
  EXPECT_EQ(a.format, 3);
  EXPECT_EQ(a.channels, 1);
  EXPECT_EQ(a.bits, 32);
  EXPECT_EQ(a.rate, 24000u);
  ASSERT_FALSE(a.samples.empty());
  EXPECT_NEAR(testing::peakOf(a.samples), 0.95f, 1e-6f);

  run = vexa::base::runProcess({kCli, "say", dir, "en", "42", "Hello world", streamed.string(), "--stream", "2"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exitCode, 0);
  std::string want = "status 0\n";
  // The streamed run's frame count is taken from the whole run, so both must yield equally many
  // frames for the chunk lines to match.
  const size_t frames = a.samples.size() / testing::kCheapSamplesPerFrame;
  // Chunks hold 2 frames of 4 samples, and the last holds what is left: 5 frames would give chunk
  // 8, chunk 8 and chunk 4.
  for (size_t f = 0; f < frames; f += 2) want += "chunk " + std::to_string(std::min<size_t>(2, frames - f) * 4) + "\n";
  EXPECT_EQ(run->out, want);
  const testing::Wav b = testing::readWav(streamed);
  EXPECT_EQ(b.rate, 24000u);
  // Only the number of samples is compared with the whole run, not their values.
  EXPECT_EQ(b.samples.size(), a.samples.size());

  struct Case {
    std::vector<std::string> argv;
    std::string out;
    int exitCode;
  };
  // The first case names the test's own folder, which holds WAV files but no model. The last two
  // are refused by main before an engine is made, so they print no status and exit with 2. The two
  // between reach the engine, which answers pt with -3 and a blank text with -4.
  const Case cases[] = {
      {{kCli, "say", folder.path().string(), "en", "1", "Hi", whole.string()}, "no engine\n", 1},
      {{kCli, "say", dir, "pt", "1", "Hi", (folder.path() / "pt.wav").string()}, "status -3\n", 1},
      {{kCli, "say", dir, "en", "1", " ", (folder.path() / "blank.wav").string(), "--stream", "3"}, "status -4\n", 1},
      {{kCli, "say", dir, "en", "-1", "Hi", whole.string()}, "", 2},
      {{kCli, "say", dir, "en", "1", "Hi", whole.string(), "--stream", "x"}, "", 2},
  };
  for (const Case& c : cases) {
    // Each row has at least seven words, so indexes 2 to 4 exist.
    SCOPED_TRACE(c.argv[2] + " " + c.argv[3] + " " + c.argv[4]);
    auto refused = vexa::base::runProcess(c.argv);
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(refused->out, c.out);
    EXPECT_EQ(refused->exitCode, c.exitCode);
  }
  // Only the two calls with a negative status have an output path of their own. The others name
  // whole.wav, which the first run has already written, so its presence would show nothing.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "pt.wav"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "blank.wav"));
}

}  // namespace
}  // namespace qtts
