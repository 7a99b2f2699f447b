#pragma once
// The process's threads for every engine's kernels. A parallel loop splits
// its range into chunks that the workers and the calling thread take in
// turn; loops of several engines run side by side, the workers going from
// one open loop to the next. Every thread at work holds one of the pool's
// cores: a worker inside a chunk, a caller inside its loop, a lease. A
// caller waits for a core when none is free, ahead of leases and of workers
// looking for more, and a loop opened from a thread that already holds one
// runs on it; so two engines at once share the cores rather than each
// bringing its own threads. Between loops a worker spins for a moment
// before it sleeps: the loops of one model step follow each other within
// microseconds.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vexa::compute {

using ChunkBody = std::function<void(size_t begin, size_t end)>;

class WorkerPool {
 public:
  // The pool every engine uses, one thread per processor this process may
  // run on, created on first use.
  static WorkerPool& shared();
  // The processors this process may run on (taskset limits it), at least 1.
  static unsigned affinityCount();

  // threads counts the calling thread: 1 runs every loop on the caller.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Calls body(begin, end) over [0, count) in chunks of at least grain items
  // on at most maxThreads threads, the caller counted (0: all), and returns
  // when all have run.
  void parallelFor(size_t count, size_t grain, const ChunkBody& body, unsigned maxThreads = 0);

  // A core for work on a thread of one's own (an index job's whole pass),
  // given back when the lease goes.
  class CoreLease {
   public:
    explicit CoreLease(WorkerPool* pool) : pool_(pool) {}
    CoreLease(CoreLease&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
    CoreLease& operator=(CoreLease&&) = delete;
    ~CoreLease() {
      if (pool_) pool_->returnCore();
    }

   private:
    WorkerPool* pool_;
  };
  // Waits while every core is busy, a caller waits for one, an open loop
  // wants helpers or a caller gave its core back a moment ago: loops, which
  // someone waits for, go first.
  CoreLease leaseCore();

 private:
  struct Loop;
  void work();
  Loop* takeLoop(Loop* leaving, uint64_t& seen);
  bool awaitLoop(uint64_t seen);
  static bool runOneChunk(Loop& loop);
  bool loopWantsHelpers() const;
  void returnCore();
  void takeCallerCore();
  void coreFreed(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::vector<Loop*> loops_;  // guarded by mutex_: loops open to workers
  size_t nextLoop_ = 0;       // guarded by mutex_: where the next worker looks first
  std::condition_variable idle_;         // with mutex_: a loop's last helper left it
  std::condition_variable leasable_;     // with mutex_: a core came free
  std::condition_variable callerCore_;   // with mutex_: a core came free for a waiting caller
  unsigned leaseWaiters_ = 0;            // guarded by mutex_
  unsigned callerWaiters_ = 0;           // guarded by mutex_
  std::atomic<size_t> openLoops_{0};     // loops_.size(), read without the lock
  std::atomic<int> freeCores_;  // written under mutex_: threads() less callers inside a loop, workers inside a chunk and leases
  std::atomic<int64_t> callerLeftAt_{0};  // steady nanoseconds: when a loop's caller last gave its core back
  std::atomic<uint64_t> generation_{0};  // counts loops opened and cores freed, so a sleeping worker looks again
  std::atomic<unsigned> sleepers_{0};    // workers asleep or about to be
  std::atomic<bool> stopping_{false};
  std::mutex sleepMutex_;  // guards the sleepers' wait
  std::condition_variable wake_;
  std::vector<std::thread> workers_;
};

// A job's share of a pool, the shared one unless given: at most `threads`
// threads (the calling one counted; 0: all of them). An index job or a pass
// meant for the calling thread alone takes fewer this way.
class Workers {
 public:
  explicit Workers(unsigned threads = 0) : Workers(WorkerPool::shared(), threads) {}
  Workers(WorkerPool& pool, unsigned threads) : pool_(&pool), limit_(threads) {}

  // Every loop on the calling thread.
  static Workers callerOnly() { return Workers(1); }

  unsigned threads() const { return limit_ == 0 ? pool_->threads() : std::min(limit_, pool_->threads()); }
  void parallelFor(size_t count, size_t grain, const ChunkBody& body) const {
    pool_->parallelFor(count, grain, body, limit_);
  }
  WorkerPool::CoreLease leaseCore() const { return pool_->leaseCore(); }

 private:
  WorkerPool* pool_;
  unsigned limit_;
};

}  // namespace vexa::compute
