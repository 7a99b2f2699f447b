#include "compute/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vexa::compute {
namespace {

TEST(WorkerPoolTest, EveryItemRunsOnceWhateverTheSplit) {
  for (unsigned threads : {1u, 2u, 8u}) {
    WorkerPool pool(threads);
    for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}}) {
      std::vector<std::atomic<int>> seen(count);
      pool.parallelFor(count, 1, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) ++seen[i];
      });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].load(), 1) << threads << " " << count << " " << i;
    }
  }
  EXPECT_GE(WorkerPool::affinityCount(), 1u);
  EXPECT_EQ(WorkerPool::shared().threads(), WorkerPool::affinityCount());
}

// Two engines' loops at once on one pool, one of them held to two threads:
// both finish whole, and the held one never has more than two threads in it.
TEST(WorkerPoolTest, LoopsOfTwoJobsShareThePoolWithinTheirLimits) {
  WorkerPool pool(6);
  constexpr size_t kCount = 4000;
  std::vector<std::atomic<int>> wide(kCount), narrow(kCount);
  std::atomic<int> inside{0}, mostInside{0};
  auto spin = [] {
    volatile int sink = 0;
    for (int i = 0; i < 2000; ++i) sink = sink + i;
  };
  std::thread other([&] {
    for (int round = 0; round < 20; ++round)
      pool.parallelFor(kCount, 1, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) ++wide[i], spin();
      });
  });
  Workers held(pool, 2);
  for (int round = 0; round < 20; ++round)
    held.parallelFor(kCount, 1, [&](size_t b, size_t e) {
      int now = ++inside;
      for (int seen = mostInside.load(); now > seen && !mostInside.compare_exchange_weak(seen, now);) {
      }
      for (size_t i = b; i < e; ++i) ++narrow[i], spin();
      --inside;
    });
  other.join();
  for (size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(wide[i].load(), 20) << i;
    ASSERT_EQ(narrow[i].load(), 20) << i;
  }
  EXPECT_LE(mostInside.load(), 2);
  EXPECT_EQ(held.threads(), 2u);
  EXPECT_EQ(Workers(pool, 0).threads(), 6u);
}

// A loop started from inside another's chunk runs to its end too.
TEST(WorkerPoolTest, ALoopInsideAChunkFinishes) {
  WorkerPool pool(4);
  std::atomic<int> items{0};
  pool.parallelFor(8, 1, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      pool.parallelFor(100, 1, [&](size_t ib, size_t ie) { items += static_cast<int>(ie - ib); });
  });
  EXPECT_EQ(items.load(), 800);
}

}  // namespace
}  // namespace vexa::compute
