#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/main_queue.h"
#include "base/semaphore.h"
#include "base/serial_queue.h"

using namespace std::chrono_literals;
using vexa::base::MainQueue;
using vexa::base::Semaphore;
using vexa::base::SerialQueue;

TEST(SemaphoreTest, WaitTimesOutUnlessSignalled) {
  Semaphore sem;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sem.wait(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  std::thread signaller([&] {
    std::this_thread::sleep_for(20ms);
    sem.signal();
  });
  EXPECT_TRUE(sem.wait(5s));
  signaller.join();

  // A signal given before the wait is kept, and counted.
  sem.signal();
  sem.signal();
  EXPECT_TRUE(sem.wait(0ms));
  EXPECT_TRUE(sem.wait(0ms));
  EXPECT_FALSE(sem.wait(0ms));
}

TEST(SerialQueueTest, RunsTasksOneAtATimeInOrder) {
  SerialQueue queue("com.vexa.test");
  std::vector<int> order;  // touched only on the queue
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 200; ++i) {
    queue.post([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  queue.drain();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueueTest, SyncFromInsideTheQueueDoesNotDeadlock) {
  SerialQueue queue("com.vexa.test");
  int value = queue.sync([&] { return queue.sync([] { return 41; }) + 1; });
  EXPECT_EQ(value, 42);
}

TEST(SerialQueueTest, DelayedTaskRunsAfterItsDelayAndAfterEarlierDeadlines) {
  SerialQueue queue("com.vexa.test");
  std::vector<std::string> order;
  Semaphore done;
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firedAfter{};
  queue.postAfter(120ms, [&] {
    order.push_back("late");
    firedAfter = std::chrono::steady_clock::now() - start;
    done.signal();
  });
  queue.postAfter(30ms, [&] { order.push_back("early"); });
  queue.post([&] { order.push_back("now"); });
  ASSERT_TRUE(done.wait(5s));
  EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));
  EXPECT_GE(firedAfter, 120ms);
}

TEST(MainQueueTest, TasksRunOnlyWhenTheMainThreadDrains) {
  MainQueue::bindToCurrentThread();
  std::atomic<int> wakes{0};
  MainQueue::setWakeHandler([&] { wakes.fetch_add(1); });
  std::thread::id ranOn;
  std::thread poster([&] { MainQueue::post([&] { ranOn = std::this_thread::get_id(); }); });
  poster.join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(MainQueue::drain(), 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(MainQueue::drain(), 0);
  MainQueue::setWakeHandler(nullptr);
}
