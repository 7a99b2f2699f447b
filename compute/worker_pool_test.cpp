#include "compute/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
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

// Callers opening loops while a job's threads hold every core in leases:
// never more threads at work than the pool has cores, and a lease holder's
// own loop runs on its lease rather than waiting for a core of its own.
TEST(WorkerPoolTest, LeasesAndLoopsTogetherKeepWithinTheCores) {
  constexpr unsigned kCores = 3;
  WorkerPool pool(kCores);
  std::atomic<int> working{0}, mostWorking{0};
  std::atomic<size_t> items{0};
  auto work = [&] {
    int now = ++working;
    for (int seen = mostWorking.load(); now > seen && !mostWorking.compare_exchange_weak(seen, now);) {
    }
    volatile int sink = 0;
    for (int i = 0; i < 20000; ++i) sink = sink + i;
    --working;
    ++items;
  };
  auto loop = [&] {
    pool.parallelFor(64, 1, [&](size_t b, size_t e) {
      for (size_t i = b; i < e; ++i) work();
    });
  };
  for (int round = 0; round < 5; ++round) {
    std::latch leased(kCores);
    std::atomic<bool> callersStarted{false};
    std::vector<std::thread> threads;
    for (unsigned k = 0; k < kCores; ++k)
      threads.emplace_back([&] {
        const auto core = pool.leaseCore();
        leased.count_down();
        while (!callersStarted) std::this_thread::yield();
        for (int i = 0; i < 500; ++i) work();
        loop();
      });
    leased.wait();
    for (int caller = 0; caller < 2; ++caller) threads.emplace_back([&] { loop(); });
    callersStarted = true;
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(items.load(), size_t{5 * (kCores * (500 + 64) + 2 * 64)});
  EXPECT_LE(mostWorking.load(), static_cast<int>(kCores));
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
