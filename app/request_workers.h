#pragma once
// The threads that serve the endpoint's requests. A tool call may block for
// minutes, so a request never waits for a free thread: one is started when
// none is idle. Idle threads wait a while for the next request, then end, so
// a quiet server holds few of them and an idle connection none.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vexa {

class RequestWorkers {
 public:
  static RequestWorkers& shared();

  // Runs the task on an idle thread, or on a new one; false when no thread
  // could be started (the task then did not run).
  bool post(std::function<void()> task);

  // How many threads exist now, busy or idle.
  std::size_t threadCount();

 private:
  RequestWorkers() = default;
  void work();

  static constexpr auto idleLimit = std::chrono::seconds(30);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  std::size_t idle_ = 0;                     // guarded by mutex_
  std::size_t threads_ = 0;                  // guarded by mutex_
};

}  // namespace vexa
