/*
 * Splits an index range into chunks that the calling thread and the pool's workers claim from a
 * shared atomic counter. The caller queues a loop from its own stack, helps until no chunk is
 * left, then waits for running chunks and for workers to let go of it. The queue and user counts
 * are guarded by the pool's mutex.
 */
#include "embedding/worker_pool.h"

#include <algorithm>
#include <atomic>

namespace vexa {

struct WorkerPool::Loop {
  const std::function<void(size_t, size_t)>* body;
  size_t count;
  size_t chunk;
  // May run past count, as each failed claim still adds a chunk.
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  int users = 0;  // guarded by the pool's mutex_: workers inside a chunk
  std::mutex mutex;
  std::condition_variable finished;
};

WorkerPool& WorkerPool::shared() {
  static auto* pool = new WorkerPool(std::max(1u, std::thread::hardware_concurrency()));
  return *pool;
}

WorkerPool::WorkerPool(unsigned threads) {
  // Starts at 1 because the calling thread does a share: 4 threads mean 3 workers.
  for (unsigned i = 1; i < std::max(1u, threads); ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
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
    // Locking before notifying keeps the signal from falling between the caller's test and its
    // sleep.
    std::lock_guard lock(loop.mutex);
    loop.finished.notify_all();
  }
  return true;
}

void WorkerPool::work() {
  for (;;) {
    Loop* loop = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !loops_.empty(); });
      if (stopping_) return;
      loop = loops_.front();
      if (loop->next.load() >= loop->count) {
        loops_.pop_front();
        continue;
      }
      // Counted before mutex_ is released, so parallelFor cannot return while this worker holds
      // the pointer.
      ++loop->users;
    }
    runOneChunk(*loop);
    std::lock_guard lock(mutex_);
    if (--loop->users == 0) idle_.notify_all();
  }
}

void WorkerPool::parallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body) {
  if (count == 0) return;
  size_t chunks = std::max<size_t>(1, std::min<size_t>(count / std::max<size_t>(grain, 1), threads() * 4));
  if (chunks == 1 || workers_.empty()) {
    body(0, count);
    return;
  }
  Loop loop;
  loop.body = &body;
  loop.count = count;
  // Rounded up so the chunks cover everything: 10 items in 4 chunks give 3, 3, 3 and 1.
  loop.chunk = (count + chunks - 1) / chunks;
  {
    std::lock_guard lock(mutex_);
    loops_.push_back(&loop);
  }
  wake_.notify_all();
  while (runOneChunk(loop)) {
  }
  {
    std::unique_lock lock(loop.mutex);
    loop.finished.wait(lock, [&] { return loop.done.load() == loop.count; });
  }
  // The loop lives on this stack: no worker may still hold it when it goes.
  std::unique_lock lock(mutex_);
  // Unlinked before waiting, so no further worker can pick the loop up.
  loops_.erase(std::remove(loops_.begin(), loops_.end(), &loop), loops_.end());
  idle_.wait(lock, [&] { return loop.users == 0; });
}

}  // namespace vexa
