#include "plim/freed_aside.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "plim/code_index.h"

namespace plim {
namespace {

// Reports the thread that frees it and that thread's niceness; a moved-from
// one reports nothing.
struct Tracked {
  explicit Tracked(std::promise<std::pair<std::thread::id, int>>* freed) : freed(freed) {}
  Tracked(Tracked&& other) noexcept : freed(std::exchange(other.freed, nullptr)) {}
  ~Tracked() {
    if (freed) freed->set_value({std::this_thread::get_id(), ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))});
  }
  std::promise<std::pair<std::thread::id, int>>* freed;
};

TEST(FreedAside, TheLastHolderLeavesTheFreeingToAThreadAtAJobsPriority) {
  std::promise<std::pair<std::thread::id, int>> freed;
  auto result = freed.get_future();
  auto shared = plimFreedAside(Tracked(&freed));
  auto searcher = shared;
  shared.reset();
  EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "freed while still held";
  searcher.reset();
  // Generous: the freeing thread may wait for a processor on a busy machine.
  ASSERT_EQ(result.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  auto [thread, niceness] = result.get();
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(niceness, kJobNiceness);
}

}  // namespace
}  // namespace plim
