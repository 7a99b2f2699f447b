#pragma once
// The engine's threads for its kernels. A parallel loop splits its range
// into chunks that the workers and the calling thread take in turn; the
// call returns when every chunk has run, so the pool's threads never
// outlive a call's work and never call into the application.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qtts {

class WorkerPool {
 public:
  // The processors this process may run on (taskset limits it), at least 1.
  static unsigned affinityCount();

  // threads counts the calling thread: 1 runs every loop on the caller.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Calls body(begin, end) over [0, count) in chunks of at least grain items.
  void parallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body);

 private:
  struct Loop {
    const std::function<void(size_t, size_t)>* body;
    size_t count;
    size_t chunk;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    unsigned users = 0;  // guarded by the pool's mutex_: workers inside the loop
  };

  void work();
  static void runChunks(Loop& loop);

  std::mutex callMutex_;  // one loop at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  Loop* loop_ = nullptr;     // guarded by mutex_: the loop open to workers
  uint64_t generation_ = 0;  // guarded by mutex_: counts loops, so a worker joins each once
  bool stopping_ = false;    // guarded by mutex_
  std::vector<std::thread> workers_;
};

}  // namespace qtts
