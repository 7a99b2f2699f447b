#pragma once
// "On the main thread": work posted here runs on the thread that drains the
// queue. The application drains it from Qt's event loop; tests drain by hand.
#include <functional>
#include <future>

namespace vexa::base {

class MainQueue {
 public:
  using Task = std::function<void()>;

  static void post(Task task);

  // Makes the calling thread the main thread.
  static void bindToCurrentThread();
  static bool isMainThread();

  // Called after every post so an event loop can schedule a drain.
  static void setWakeHandler(std::function<void()> wake);

  // Runs every task queued so far on the calling thread; answers how many ran.
  static int drain();

  // Runs the task on the main thread and waits for it.
  template <class F>
  static auto sync(F&& f) -> decltype(f()) {
    if (isMainThread()) return f();
    std::packaged_task<decltype(f())()> packaged(std::forward<F>(f));
    auto future = packaged.get_future();
    post([&packaged] { packaged(); });
    return future.get();
  }
};

}  // namespace vexa::base
