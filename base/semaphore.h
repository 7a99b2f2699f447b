#pragma once
// A counting semaphore whose waits can time out, as blocking calls in the
// system always wait with a limit.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vexa::base {

class Semaphore {
 public:
  explicit Semaphore(int initial = 0) : count_(initial) {}

  void signal() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    cv_.notify_one();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return count_ > 0; });
    --count_;
  }

  // Returns whether the semaphore was signalled before the time-out.
  template <class Rep, class Period>
  bool wait(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return count_ > 0; })) return false;
    --count_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_;  // guarded by mutex_
};

}  // namespace vexa::base
