#include "app/request_workers.h"

#include <exception>
#include <system_error>
#include <thread>

#include "base/log.h"

namespace vexa {

RequestWorkers& RequestWorkers::shared() {
  // Never destroyed: a detached worker may still be finishing its request.
  static auto* workers = new RequestWorkers();
  return *workers;
}

bool RequestWorkers::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  // Each queued task is promised one idle thread; more tasks than idle
  // threads start a thread.
  bool start = tasks_.size() >= idle_;
  tasks_.push_back(std::move(task));
  if (!start) {
    wake_.notify_one();
    return true;
  }
  ++threads_;
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error& e) {
    --threads_;
    tasks_.pop_back();
    lock.unlock();
    Log::error("mcp", std::string("cannot start a request thread: ") + e.what());
    return false;
  }
  return true;
}

std::size_t RequestWorkers::threadCount() {
  std::lock_guard guard(mutex_);
  return threads_;
}

void RequestWorkers::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      ++idle_;
      bool woken = wake_.wait_for(lock, idleLimit, [this] { return !tasks_.empty(); });
      --idle_;
      if (!woken) {
        --threads_;
        return;
      }
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      Log::error("mcp-http", std::string("request failed: ") + e.what());
    }
    task = nullptr;
    lock.lock();
  }
}

}  // namespace vexa
