#include <gtest/gtest.h>

#include "base/process.h"

namespace qtts {
namespace {

const std::string kCli = VEXA_BIN_DIR "/qtts-cli";

TEST(TextCommandsTest, NormalizePrintsOneChunkALine) {
  struct Case {
    std::string text;
    std::string out;
  };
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
  auto usage = vexa::base::runProcess({kCli, "normalize"});
  ASSERT_TRUE(usage.ok());
  EXPECT_EQ(usage->exitCode, 2);
}

}  // namespace
}  // namespace qtts
