#include "base/thread_stack.h"

#include <gtest/gtest.h>

namespace {

// Each level keeps a kilobyte of its own alive, so the depth is the stack used.
int descend(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  return descend(depth - 1) + frame[0] - static_cast<char>(depth);
}

TEST(ThreadStack, RecursionDeeperThanAThreadsDefaultStackRuns) {
  int result = -1;
  // About 32 MB of frames: four times a default thread stack.
  vexa::base::runWithStack(64 * 1024 * 1024, [&] { result = descend(32 * 1024); });
  EXPECT_EQ(result, 0);
}

}  // namespace
