/*
 * Holds one process-wide queue of tasks, filled from any thread and run in order by whichever
 * thread calls drain. A single mutex guards the state, and it is released before a task or the
 * wake handler runs, so either may call back into the queue.
 */
#include "base/main_queue.h"

#include <deque>
#include <mutex>
#include <thread>

namespace vexa::base {
namespace {

struct State {
  std::mutex mutex;
  std::deque<MainQueue::Task> tasks;  // guarded by mutex
  std::function<void()> wake;         // guarded by mutex
  std::thread::id mainThread;         // guarded by mutex
};

State& state() {
  // Never deleted, so a thread that posts while the process exits still finds a live mutex.
  static auto* s = new State;
  return *s;
}

}  // namespace

void MainQueue::post(Task task) {
  std::function<void()> wake;
  {
    std::lock_guard lock(state().mutex);
    state().tasks.push_back(std::move(task));
    wake = state().wake;
  }
  if (wake) wake();
}

void MainQueue::bindToCurrentThread() {
  std::lock_guard lock(state().mutex);
  state().mainThread = std::this_thread::get_id();
}

bool MainQueue::isMainThread() {
  std::lock_guard lock(state().mutex);
  return state().mainThread == std::this_thread::get_id();
}

void MainQueue::setWakeHandler(std::function<void()> wake) {
  std::lock_guard lock(state().mutex);
  state().wake = std::move(wake);
}

int MainQueue::drain() {
  int ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(state().mutex);
      // Tested anew each round, so tasks posted by a running task run in the same call.
      if (state().tasks.empty()) return ran;
      task = std::move(state().tasks.front());
      state().tasks.pop_front();
    }
    task();
    ++ran;
  }
}

}  // namespace vexa::base
