/*
 * Runs the built qtts-cli as a child process and checks its codes subcommand by exit code, output
 * and error text. One test holds the number of frames against the token count of the text and
 * repeats the run to compare the output; the other walks a table of refused inputs.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/process.h"
#include "base/test_paths.h"
#include "quarn-tts/gguf/gguf_test_support.h"

namespace qtts {
namespace {

const std::string kCli = vexa::testing::binDir() + "/qtts-cli";

// Splits into lines first, so an empty line would give an empty frame instead of vanishing from
// the count. It also reads the output of tokenize, which is one line of ids.
std::vector<std::vector<uint32_t>> framesOf(const std::string& out) {
  std::vector<std::vector<uint32_t>> frames;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream codes(line);
    frames.emplace_back();
    for (uint32_t code; codes >> code;) frames.back().push_back(code);
  }
  return frames;
}

// A text of n tokens on the talker that stops when its text is used up:
// n + 1 lines of 16 codes, the same for the same seed.
TEST(CodesCommandTest, PrintsOneFrameALine) {
  testing::TempFolder folder;
  const std::string talker = testing::makeTalker(folder, {"--stop-after-text"}).string();
  // The stray spaces and the newline must be reduced to the tidy text tokenized below, or the two
  // counts would not agree.
  const std::string text = "  the weather,\n the   world ";
  auto tokens = vexa::base::runProcess({kCli, "tokenize", talker, "the weather, the world"});
  ASSERT_TRUE(tokens.ok() && tokens->exitCode == 0);
  // The tokenize line counts 8 ids that are not the text's own: 13 ids would mean 5 text tokens
  // and 6 expected frames.
  const size_t textTokens = framesOf(tokens->out)[0].size() - 8;

  auto run = vexa::base::runProcess({kCli, "codes", talker, "de", "42", text});
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(run->exitCode, 0) << run->err;
  const auto frames = framesOf(run->out);
  ASSERT_EQ(frames.size(), textTokens + 1);
  for (const auto& frame : frames) {
    ASSERT_EQ(frame.size(), 16u);
    EXPECT_LT(frame[0], 2048u);
  }
  auto again = vexa::base::runProcess({kCli, "codes", talker, "de", "42", text});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->out, run->out);
}

TEST(CodesCommandTest, FailuresPrintTheirText) {
  const std::string talker = (testing::modelsDir() / testing::kModelFiles[0]).string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  // An empty err means that the message is not compared, only the exit code and the empty output.
  // The third text ends in a lead byte with no continuation byte, which is not valid UTF-8.
  const Case cases[] = {
      {{"codes", talker, "xx", "1", "hello"}, 1, "unsupported language\n"},
      {{"codes", talker, "en", "1", " \n "}, 1, "nothing to speak\n"},
      {{"codes", talker, "en", "1", "caf\xC3"}, 1, "the text or the language is not UTF-8\n"},
      {{"codes", talker, "en", "-1", "hello"}, 2,
       "seed must be a whole number from 0 to 18446744073709551615: -1\n"},
      {{"codes", talker + ".absent", "en", "1", "hello"}, 1, ""},
      {{"codes", talker, "en", "1"}, 2, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kCli};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto run = vexa::base::runProcess(argv);
    ASSERT_TRUE(run.ok());
    // Even the shortest case has four arguments, so args[2] exists in each.
    EXPECT_EQ(run->exitCode, c.exitCode) << c.args[2] << " " << c.args.back();
    EXPECT_EQ(run->out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(run->err, c.err);
    }
  }
}

}  // namespace
}  // namespace qtts
