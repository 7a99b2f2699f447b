#pragma once
// A serial queue ("com.vexa.x"): tasks run one at a time, in order, on the
// queue's own thread, so state owned by the queue needs no lock.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vexa::base {

class SerialQueue {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  void post(Task task);
  void postAfter(Clock::duration delay, Task task);

  // Runs the task on the queue and waits for it; runs inline when called
  // from the queue itself, so a task may call sync without deadlocking.
  template <class F>
  auto sync(F&& f) -> decltype(f()) {
    if (isCurrent()) return f();
    std::packaged_task<decltype(f())()> packaged(std::forward<F>(f));
    auto future = packaged.get_future();
    post([&packaged] { packaged(); });
    return future.get();
  }

  bool isCurrent() const;

  // Blocks until every task posted so far (not delayed ones) has run.
  void drain();

 private:
  void run();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> ready_;                    // guarded by mutex_
  std::multimap<Clock::time_point, Task> delayed_;  // guarded by mutex_
  bool stopping_ = false;                     // guarded by mutex_
  std::thread thread_;
};

}  // namespace vexa::base
