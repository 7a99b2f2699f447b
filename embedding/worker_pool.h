#pragma once
// Threads for the forward pass's kernels. A parallel loop splits its range
// into chunks that the workers and the calling thread take in turn, so two
// forward passes can share the pool at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa {

class WorkerPool {
 public:
  // A pool sized to the machine, created on first use.
  static WorkerPool& shared();

  // threads counts the calling thread: 1 runs every loop on the caller.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Calls body(begin, end) over [0, count) in chunks of at least grain items
  // and returns when all have run.
  void parallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body);

 private:
  struct Loop;
  void work();
  static bool runOneChunk(Loop& loop);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Loop*> loops_;  // guarded by mutex_: loops with chunks left
  bool stopping_ = false;    // guarded by mutex_
  std::vector<std::thread> workers_;
};

}  // namespace vexa
