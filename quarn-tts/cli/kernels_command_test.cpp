/*
 * Runs qtts-cli kernels as a child process and compares its whole output, once for the full
 * catalogue and once for a few names with an unknown one among them.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/process.h"
#include "base/test_paths.h"
#include "quarn-tts/compute/kernel_catalogue.h"

namespace qtts {
namespace {

const std::string kCli = vexa::testing::binDir() + "/qtts-cli";

// Built from the catalogue itself, so a new kernel is expected here without a change to the test,
// and in the same order.
std::string allOk() {
  std::string lines;
  for (const KernelEntry& entry : kernelCatalogue()) lines += std::string(entry.name) + " ok\n";
  return lines;
}

// The whole catalogue, on every processor this process may use and on one.
TEST(KernelsCommandTest, EveryDispatchedKernelMatchesItsReference) {
  for (std::vector<std::string> argv : {std::vector<std::string>{kCli, "kernels"},
                                        std::vector<std::string>{"/usr/bin/taskset", "-c", "0", kCli, "kernels"}}) {
    auto run = vexa::base::runProcess(argv);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->exitCode, 0) << run->err;
    EXPECT_EQ(run->out, allOk());
  }
}

TEST(KernelsCommandTest, NamedKernelsOnlyAndUnknownNamesFail) {
  // The unknown k2 stands in the middle, so the line for k13 shows that the run went on after it.
  auto run = vexa::base::runProcess({kCli, "kernels", "k67", "k2", "k13"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exitCode, 1);
  EXPECT_EQ(run->out, "k67 ok\nk13 ok\n");
  EXPECT_EQ(run->err, "function not found: k2\n");
}

}  // namespace
}  // namespace qtts
