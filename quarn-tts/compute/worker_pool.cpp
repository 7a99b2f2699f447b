#include "quarn-tts/compute/worker_pool.h"

#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <chrono>

namespace qtts {
namespace {

// How long a thread spins for the next loop or for its chunks' end before
// it sleeps or yields.
constexpr auto kSpin = std::chrono::microseconds(100);

// Spins until ready() or kSpin has passed; true when ready.
template <class Ready>
bool spinFor(const Ready& ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 0;; ++i) {
    if (ready()) return true;
    _mm_pause();
    if (i % 64 == 63 && std::chrono::steady_clock::now() > until) return ready();
  }
}

}  // namespace

unsigned WorkerPool::affinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 1; i < std::max(1u, threads); ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(sleepMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void WorkerPool::runChunks(Loop& loop) {
  for (;;) {
    size_t begin = loop.next.fetch_add(loop.chunk);
    if (begin >= loop.count) return;
    size_t end = std::min(loop.count, begin + loop.chunk);
    (*loop.body)(begin, end);
    loop.done.fetch_add(end - begin);
  }
}

// Waits for a loop newer than `seen`; false when the pool stops.
bool WorkerPool::awaitLoop(uint64_t seen) {
  auto fresh = [&] { return stopping_.load() || generation_.load() != seen; };
  if (!spinFor(fresh)) {
    std::unique_lock lock(sleepMutex_);
    ++sleepers_;
    wake_.wait(lock, fresh);
    --sleepers_;
  }
  return !stopping_.load();
}

void WorkerPool::work() {
  uint64_t seen = 0;
  while (awaitLoop(seen)) {
    seen = generation_.load();
    // Announced before the loop is read, so the caller, which clears loop_
    // before it waits for active_ to drain, never frees a loop held here.
    ++active_;
    if (Loop* loop = loop_.load()) runChunks(*loop);
    --active_;
  }
}

void WorkerPool::parallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body) {
  if (count == 0) return;
  size_t chunks = std::min<size_t>(count / std::max<size_t>(grain, 1), size_t{threads()} * 4);
  if (chunks <= 1 || workers_.empty()) {
    body(0, count);
    return;
  }
  std::lock_guard call(callMutex_);
  Loop loop;
  loop.body = &body;
  loop.count = count;
  loop.chunk = (count + chunks - 1) / chunks;
  loop_ = &loop;
  ++generation_;
  if (sleepers_.load() > 0) {
    std::lock_guard lock(sleepMutex_);
    wake_.notify_all();
  }
  runChunks(loop);
  auto finished = [&] { return loop.done.load() == loop.count; };
  while (!spinFor(finished)) std::this_thread::yield();
  // The loop lives on this stack: no worker may still hold it when it goes.
  loop_ = nullptr;
  auto released = [&] { return active_.load() == 0; };
  while (!spinFor(released)) std::this_thread::yield();
}

}  // namespace qtts
