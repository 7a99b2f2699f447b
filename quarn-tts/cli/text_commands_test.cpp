/*
 * Runs the built command-line tool as a child process and checks its exit code and output.
 * Normalized text is compared with literal strings, and token output with what a Python reference
 * prints for the same text. Exit codes are part of the contract: 0 for success, 1 for a model file
 * that cannot be used, 2 for a missing argument.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/process.h"
#include "base/test_paths.h"
#include "quarn-tts/gguf/gguf_test_support.h"

namespace qtts {
namespace {

const std::string kCli = vexa::testing::binDir() + "/qtts-cli";

TEST(TextCommandsTest, NormalizePrintsOneChunkALine) {
  struct Case {
    std::string text;
    std::string out;
  };
  // With its period a sentence is 1501 characters, so the joined input has 3003. It must come back
  // as two lines, without the space that separated them.
  std::string sentence(1500, 'a');
  const Case cases[] = {
      {"  Dr. Who's 2nd  $5\n", "Doctor Who's second five dollars\n"},
      {" \t\n", ""},
      {sentence + ". " + sentence + ".", sentence + ".\n" + sentence + ".\n"},
  };
  for (const auto& c : cases) {
    auto run = vexa::base::runProcess({kCli, "normalize", c.text});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->exitCode, 0);
    EXPECT_EQ(run->out, c.out);
  }
  // Leaving the text out is a usage error, unlike the blank text above, which succeeds and prints
  // nothing.
  auto usage = vexa::base::runProcess({kCli, "normalize"});
  ASSERT_TRUE(usage.ok());
  EXPECT_EQ(usage->exitCode, 2);
}

TEST(TextCommandsTest, TokenizeAgreesWithTheReferenceOverACorpus) {
  auto talker = (testing::modelsDir() / testing::kModelFiles[0]).string();
  std::ifstream corpus(vexa::testing::testDataDir() + "/bpe_corpus.txt");
  std::vector<std::string> texts = {"", "a  b", "line\nfeed"};
  for (std::string line; std::getline(corpus, line);) texts.push_back(line);
  // Three texts are literals, so the corpus must supply at least eight. Without this check a
  // corpus that failed to open would leave the test passing on the literals alone.
  ASSERT_GT(texts.size(), 10u);
  for (const auto& text : texts) {
    auto ours = vexa::base::runProcess({kCli, "tokenize", talker, text});
    auto theirs = vexa::base::runProcess({"/usr/bin/python3", testing::kReference, "bpe", text});
    ASSERT_TRUE(ours.ok() && ours->exitCode == 0) << (ours.ok() ? ours->err : ours.error());
    ASSERT_TRUE(theirs.ok() && theirs->exitCode == 0) << (theirs.ok() ? theirs->err : theirs.error());
    EXPECT_EQ(ours->out, theirs->out) << text;
  }
}

TEST(TextCommandsTest, TokenizeRefusesAFileWithoutAVocabulary) {
  testing::TempFolder folder;
  auto file = folder.write("empty.gguf", testing::GgufBytes::header(0, 0).bytes());
  struct Case {
    std::string path;
    std::string err;
  };
  const Case cases[] = {
      {file.string(), "config error: missing tokenizer.ggml.tokens\n"},
      {(folder.path() / "absent.gguf").string(), ""},
  };
  for (const auto& c : cases) {
    auto run = vexa::base::runProcess({kCli, "tokenize", c.path, "text"});
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->exitCode, 1) << c.path;
    EXPECT_EQ(run->out, "");
    // Stderr is compared only where the case gives a text; the exit code and the empty stdout are
    // checked for both.
    if (!c.err.empty()) {
      EXPECT_EQ(run->err, c.err);
    }
  }
}

}  // namespace
}  // namespace qtts
