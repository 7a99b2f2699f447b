#pragma once
// The recording tool's long actions (render, narration, transcription,
// revoice, cut suggestions, a waited stitch) run as one task per call while
// the call's own thread waits. The tasks have a pool of their own: the
// waiting threads are connection threads, and a task queued behind them
// could never start.
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/semaphore.h"

namespace vexa::tools {

boost::asio::thread_pool& jobTaskPool();

// Logs a task that threw; its box keeps the value it was filled with.
void logJobTaskFailure(const std::string& what);

// Holds the task's answer: the pre-filled value until the task writes it,
// and only the first write counts.
template <class T>
class ResultBox {
 public:
  explicit ResultBox(T initial) : value_(std::move(initial)) {}

  void set(T value) {
    std::lock_guard lock(mutex_);
    if (written_) return;
    value_ = std::move(value);
    written_ = true;
  }

  T take() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_;
  bool written_ = false;
};

// Runs `body` (returning a T) on the job pool and waits for it, with no
// time-out. The completion is signalled on every path, a throw included,
// which leaves `initial` as the answer.
template <class T, class Body>
T runJobTask(T initial, Body body) {
  auto box = std::make_shared<ResultBox<T>>(std::move(initial));
  auto done = std::make_shared<base::Semaphore>(0);
  boost::asio::post(jobTaskPool(), [box, done, body = std::move(body)]() mutable {
    struct SignalOnExit {
      base::Semaphore& done;
      ~SignalOnExit() { done.signal(); }
    } guard{*done};
    try {
      box->set(body());
    } catch (const std::exception& e) {
      logJobTaskFailure(e.what());
    } catch (...) {
      logJobTaskFailure("unknown exception");
    }
  });
  done->wait();
  return box->take();
}

}  // namespace vexa::tools
