#include "compute/worker_pool.h"

#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <chrono>

namespace vexa::compute {
namespace {

// How long a thread spins for the next loop or for its chunks' end before
// it sleeps.
constexpr auto kSpin = std::chrono::microseconds(100);

// How long a core a loop's caller gave back stays out of leases' reach: the
// next loop of the same model step follows within it, and would otherwise
// wait for a lease's whole pass.
constexpr auto kCallerGrace = std::chrono::microseconds(500);

int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The pool whose core this thread holds, if any: a loop opened from such a
// thread runs on that core rather than asking for another, which inside a
// full pool would wait for itself.
thread_local const WorkerPool* coreHeldOf = nullptr;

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

struct WorkerPool::Loop {
  const ChunkBody* body;
  size_t count;
  size_t chunk;
  unsigned maxHelpers;  // workers beside the caller
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::atomic<unsigned> helpers{0};  // written under the pool's mutex_: workers inside a chunk
  std::mutex mutex;                  // guards the caller's wait for the last chunk
  std::condition_variable finished;
};

WorkerPool& WorkerPool::shared() {
  static auto* pool = new WorkerPool(affinityCount());
  return *pool;
}

unsigned WorkerPool::affinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

WorkerPool::WorkerPool(unsigned threads) : freeCores_(static_cast<int>(std::max(1u, threads))) {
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

// Takes the loop's next chunk, if any, and runs it; true when one ran.
bool WorkerPool::runOneChunk(Loop& loop) {
  size_t begin = loop.next.fetch_add(loop.chunk);
  if (begin >= loop.count) return false;
  size_t end = std::min(loop.count, begin + loop.chunk);
  (*loop.body)(begin, end);
  if (loop.done.fetch_add(end - begin) + (end - begin) == loop.count) {
    std::lock_guard lock(loop.mutex);
    loop.finished.notify_all();
  }
  return true;
}

// Leaves `leaving` (if any) and joins the next open loop after it that has
// chunks left and room for a helper, so open loops take turns; nothing when
// none has or no core is free. `seen` becomes the generation looked at.
WorkerPool::Loop* WorkerPool::takeLoop(Loop* leaving, uint64_t& seen) {
  std::lock_guard lock(mutex_);
  if (leaving) {
    ++freeCores_;
    if (--leaving->helpers == 0) idle_.notify_all();
  }
  seen = generation_.load();
  // A caller waiting for a core gets the one just freed: its loop, once
  // open, has work for every worker.
  if (leaving && callerWaiters_ > 0) {
    callerCore_.notify_one();
    return nullptr;
  }
  if (freeCores_.load() <= 0) return nullptr;
  const size_t open = loops_.size();
  for (size_t i = 0; i < open; ++i) {
    Loop* loop = loops_[(nextLoop_ + i) % open];
    if (loop->next.load() >= loop->count || loop->helpers.load() >= loop->maxHelpers) continue;
    ++loop->helpers;
    --freeCores_;
    nextLoop_ = (nextLoop_ + i + 1) % open;
    return loop;
  }
  if (leaving && leaseWaiters_ > 0) leasable_.notify_one();
  return nullptr;
}

bool WorkerPool::loopWantsHelpers() const {
  return std::any_of(loops_.begin(), loops_.end(), [](const Loop* loop) {
    return loop->next.load() < loop->count && loop->helpers.load() < loop->maxHelpers;
  });
}

// With mutex_ held, after a core came free: a worker wakes to help an open
// loop, or else a lease waiting for a core gets it.
void WorkerPool::coreFreed(std::unique_lock<std::mutex>& lock) {
  if (callerWaiters_ > 0) {
    callerCore_.notify_one();
    return;
  }
  if (!loopWantsHelpers()) {
    if (leaseWaiters_ > 0) leasable_.notify_one();
    return;
  }
  ++generation_;
  lock.unlock();
  if (sleepers_.load() > 0) {
    std::lock_guard sleep(sleepMutex_);
    wake_.notify_one();
  }
}

WorkerPool::CoreLease WorkerPool::leaseCore() {
  std::unique_lock lock(mutex_);
  ++leaseWaiters_;
  for (;;) {
    leasable_.wait(lock, [&] { return freeCores_.load() > 0 && callerWaiters_ == 0 && !loopWantsHelpers(); });
    const auto sinceCaller = std::chrono::nanoseconds(steadyNanos() - callerLeftAt_.load());
    if (sinceCaller >= kCallerGrace) break;
    leasable_.wait_for(lock, kCallerGrace - sinceCaller);
  }
  --leaseWaiters_;
  --freeCores_;
  coreHeldOf = this;
  return CoreLease(this);
}

void WorkerPool::returnCore() {
  if (coreHeldOf == this) coreHeldOf = nullptr;
  std::unique_lock lock(mutex_);
  ++freeCores_;
  coreFreed(lock);
}

void WorkerPool::takeCallerCore() {
  std::unique_lock lock(mutex_);
  ++callerWaiters_;
  callerCore_.wait(lock, [&] { return freeCores_.load() > 0; });
  --callerWaiters_;
  --freeCores_;
  // Another caller may wait behind this one for a core freed meanwhile.
  if (callerWaiters_ > 0 && freeCores_.load() > 0) callerCore_.notify_one();
}

// Waits for a loop newer than `seen`; false when the pool stops. A worker
// spins only while a core is free: spinning on a core that a loop's caller
// or a lease holds would take the processor from their work.
bool WorkerPool::awaitLoop(uint64_t seen) {
  auto fresh = [&] { return stopping_.load() || generation_.load() != seen; };
  auto freshOrNoCore = [&] { return fresh() || freeCores_.load() <= 0; };
  if (!spinFor(freshOrNoCore) || !fresh()) {
    std::unique_lock lock(sleepMutex_);
    ++sleepers_;
    wake_.wait(lock, fresh);
    --sleepers_;
  }
  return !stopping_.load();
}

void WorkerPool::work() {
  // A worker runs a body only inside a chunk, on the core it took for it.
  coreHeldOf = this;
  Loop* loop = nullptr;
  uint64_t seen = 0;
  for (;;) {
    loop = takeLoop(loop, seen);
    if (!loop) {
      if (!awaitLoop(seen)) return;
      continue;
    }
    runOneChunk(*loop);
    // Alone, a loop keeps its workers without a turn through the lock, while
    // no other caller wants its core.
    while (openLoops_.load() == 1 && freeCores_.load() >= 0 && runOneChunk(*loop)) {
    }
  }
}

void WorkerPool::parallelFor(size_t count, size_t grain, const ChunkBody& body, unsigned maxThreads) {
  if (count == 0) return;
  const unsigned allowed = maxThreads == 0 ? threads() : std::min(maxThreads, threads());
  size_t chunks = std::min<size_t>(count / std::max<size_t>(grain, 1), size_t{allowed} * 4);
  if (chunks <= 1 || allowed <= 1) {
    body(0, count);
    return;
  }
  Loop loop;
  loop.body = &body;
  loop.count = count;
  loop.chunk = (count + chunks - 1) / chunks;
  loop.maxHelpers = allowed - 1;
  const bool ownCore = coreHeldOf != this;
  if (ownCore) {
    takeCallerCore();
    coreHeldOf = this;
  }
  {
    std::lock_guard lock(mutex_);
    loops_.push_back(&loop);
    openLoops_ = loops_.size();
    ++generation_;
  }
  // Only as many sleepers as there are cores for: the rest would wake to
  // find none.
  if (const unsigned sleeping = sleepers_.load(); sleeping > 0) {
    const unsigned useful = std::min<unsigned>(loop.maxHelpers, std::max(0, freeCores_.load()));
    std::lock_guard lock(sleepMutex_);
    if (useful >= sleeping)
      wake_.notify_all();
    else
      for (unsigned i = 0; i < useful; ++i) wake_.notify_one();
  }
  while (runOneChunk(loop)) {
  }
  auto finished = [&] { return loop.done.load() == loop.count; };
  if (!spinFor(finished)) {
    std::unique_lock lock(loop.mutex);
    loop.finished.wait(lock, finished);
  }
  {
    std::unique_lock lock(mutex_);
    loops_.erase(std::find(loops_.begin(), loops_.end(), &loop));
    openLoops_ = loops_.size();
    if (ownCore) {
      callerLeftAt_ = steadyNanos();
      ++freeCores_;
      coreFreed(lock);
    }
  }
  if (ownCore) coreHeldOf = nullptr;
  // The loop lives on this stack: no worker may still hold it when it goes.
  auto released = [&] { return loop.helpers.load() == 0; };
  if (!spinFor(released)) {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, released);
  }
}

}  // namespace vexa::compute
