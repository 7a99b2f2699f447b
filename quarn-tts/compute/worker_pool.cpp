#include "quarn-tts/compute/worker_pool.h"

#include <sched.h>

#include <algorithm>

namespace qtts {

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
    std::lock_guard lock(mutex_);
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

void WorkerPool::work() {
  uint64_t seen = 0;
  for (;;) {
    Loop* loop = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || (loop_ && generation_ != seen); });
      if (stopping_) return;
      seen = generation_;
      loop = loop_;
      ++loop->users;
    }
    runChunks(*loop);
    std::lock_guard lock(mutex_);
    if (--loop->users == 0) finished_.notify_all();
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
  {
    std::lock_guard lock(mutex_);
    loop_ = &loop;
    ++generation_;
  }
  wake_.notify_all();
  runChunks(loop);
  // The loop lives on this stack: every chunk must have run and no worker
  // may still hold it when it goes.
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return loop.users == 0 && loop.done.load() == loop.count; });
  loop_ = nullptr;
}

}  // namespace qtts
