/*
 * Runs qtts-cli decode as a child process on test codec files. One test decodes the same frames
 * whole and in windows and compares the samples; the other feeds a code that is out of range and
 * checks the message, the exit code and that no WAV appears.
 */
#include <gtest/gtest.h>

#include "base/process.h"
#include "base/test_paths.h"
#include "quarn-tts/cli/wav_test_support.h"
#include "quarn-tts/gguf/gguf_test_support.h"

namespace qtts {
namespace {

const std::string kCli = vexa::testing::binDir() + "/qtts-cli";

// Whole-buffer and windowed decodes of the same frames on a codec whose
// kernels equal their strides: one float WAV each, the same samples.
TEST(DecodeCommandTest, WritesAFloatWavWholeOrInWindows) {
  testing::TempFolder folder;
  auto made = vexa::base::runProcess({"/usr/bin/python3", vexa::testing::testDataDir() + "/make_quarn_model.py",
                                      folder.path().string(), "--codec-kernels-equal-strides"});
  ASSERT_TRUE(made.ok() && made->exitCode == 0);
  const std::string codec = (folder.path() / testing::kModelFiles[1]).string();
  std::string lines;
  for (int f = 0; f < 7; ++f) {
    // The largest value is 6 * 131 + 15 * 17 = 1041, so the codes stay below 2048 and the
    // remainder changes nothing at these sizes.
    for (int k = 0; k < 16; ++k) lines += std::to_string((f * 131 + k * 17) % 2048) + (k < 15 ? " " : "\n");
  }
  // The extra newline makes a blank last line, which the parser must skip for the count to stay at
  // 7 frames.
  auto frames = folder.write("frames.txt", lines + "\n");
  const auto whole = folder.path() / "whole.wav", windowed = folder.path() / "windowed.wav";
  // A window of 3 splits the 7 frames into 3, 3 and 1, so both the decode inside the loop and the
  // one for the rest are run.
  for (const auto& argv : {std::vector<std::string>{kCli, "decode", codec, frames.string(), whole.string()},
                           {kCli, "decode", codec, frames.string(), windowed.string(), "--window", "3"}}) {
    auto run = vexa::base::runProcess(argv);
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run->exitCode, 0) << run->err;
  }
  const testing::Wav a = testing::readWav(whole), b = testing::readWav(windowed);
  EXPECT_EQ(a.format, 3);
  EXPECT_EQ(a.channels, 1);
  EXPECT_EQ(a.bits, 32);
  EXPECT_EQ(a.rate, 24000u);
  // A frame gives 1920 samples, 80 ms at 24000 Hz, so 7 frames make 13440.
  ASSERT_EQ(a.samples.size(), 7u * 1920);
  ASSERT_EQ(b.samples.size(), a.samples.size());
  // The two ways may round differently, so tiny differences are allowed.
  for (size_t i = 0; i < a.samples.size(); ++i) ASSERT_NEAR(a.samples[i], b.samples[i], 1e-4) << i;
}

TEST(DecodeCommandTest, ADecoderErrorPrintsItsText) {
  testing::TempFolder folder;
  // 2048 is the sixth code of the second frame, which the message counts from zero as codebook-5.
  // The first frame is valid, so the error has to come from the second.
  auto frames = folder.write("frames.txt",
                             "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
                             "1 2 3 4 5 2048 7 8 9 10 11 12 13 14 15 16\n");
  auto run = vexa::base::runProcess({kCli, "decode", (testing::modelsDir() / testing::kModelFiles[1]).string(),
                                     frames.string(), (folder.path() / "out.wav").string()});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exitCode, 1);
  EXPECT_EQ(run->err, "vocoder error: codebook-5 index 2048 >= 2048\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "out.wav"));
}

}  // namespace
}  // namespace qtts
