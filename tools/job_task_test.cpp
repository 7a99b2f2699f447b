/*
 * Runs bodies through runJobTask on the real shared pool: one that returns, one that throws and so
 * leaves the pre-filled value, and twelve at once from separate threads against a pool of four.
 */
#include "tools/job_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vexa::tools {
namespace {

TEST(JobTask, AnswersWhatTheTaskReturnedOrThePrefilledValueWhenItThrows) {
  EXPECT_EQ(runJobTask<std::string>("render did not complete", [] { return std::string("ok"); }), "ok");
  EXPECT_EQ(runJobTask<std::string>("render did not complete",
                                    []() -> std::string { throw std::runtime_error("boom"); }),
            "render did not complete");
}

TEST(JobTask, MoreWaitingCallsThanPoolThreadsAllComplete) {
  // More callers than the pool has threads: each still gets its own answer.
  constexpr int kCalls = 12;
  std::atomic<int> started{0};
  std::vector<std::thread> callers;
  // Each caller writes its own slot, and no task returns -1, so a slot that still holds -1 marks a
  // call whose task did not deliver.
  std::vector<int> answers(kCalls, -1);
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&, i] {
      answers[i] = runJobTask<int>(-1, [&, i] {
        ++started;
        return i;
      });
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(started.load(), kCalls);
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers[i], i);
}

}  // namespace
}  // namespace vexa::tools
