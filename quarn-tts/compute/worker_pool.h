#pragma once
// The engine's threads for its kernels. A parallel loop splits its range
// into chunks that the workers and the calling thread take in turn; the
// call returns when every chunk has run, so the pool's threads never
// outlive a call's work and never call into the application. Between loops
// a worker spins for a moment before it sleeps: the loops of one model step
// follow each other within microseconds.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
  };

  void work();
  bool awaitLoop(uint64_t seen);
  static void runChunks(Loop& loop);

  std::mutex callMutex_;                 // one loop at a time
  std::atomic<Loop*> loop_{nullptr};     // the loop open to workers
  std::atomic<uint64_t> generation_{0};  // counts loops, so a worker joins each once
  std::atomic<unsigned> active_{0};      // workers that may hold loop_
  std::atomic<unsigned> sleepers_{0};    // workers asleep or about to be
  std::atomic<bool> stopping_{false};
  std::mutex sleepMutex_;  // guards the sleepers' wait
  std::condition_variable wake_;
  std::vector<std::thread> workers_;
};

}  // namespace qtts
