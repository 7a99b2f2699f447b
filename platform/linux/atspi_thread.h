#pragma once
// libatspi is not thread-safe and delivers its events through a GLib main
// context, so every call into it runs on one thread of its own that also
// runs that context's loop. Other threads hand work over and wait for it.
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace vexa::platform::atspi {

class AtspiThread {
 public:
  // Every D-Bus request gives up after this long, so an application that
  // stops answering slows a scan down but never blocks it for good.
  static constexpr int kCallTimeoutMs = 1000;
  // Applications that registered moments ago get longer to build their tree.
  static constexpr int kStartupTimeoutMs = 5000;
  // A change the user asked for (a write, finding the element it goes to)
  // waits longer than a read: a loaded application answers it late, most
  // of all right after a scan has kept it busy, and failing a fill costs
  // more than waiting for it.
  static constexpr int kWriteTimeoutMs = 5000;

  // While one lives, libatspi's calls wait up to this long; on the thread.
  class CallTimeout {
   public:
    explicit CallTimeout(int ms);
    ~CallTimeout();
    CallTimeout(const CallTimeout&) = delete;
    CallTimeout& operator=(const CallTimeout&) = delete;

   private:
    int previous_;
  };

  // Started on first use with the environment as it is then (DISPLAY and
  // DBUS_SESSION_BUS_ADDRESS find the accessibility bus). Lives until exit.
  static AtspiThread& shared();

  // Whether libatspi reached the accessibility bus.
  bool connected() const { return connected_; }

  bool isCurrent() const;

  void post(std::function<void()> task);

  // Runs the task on the thread and waits for its result; inline when the
  // caller is the thread itself.
  template <class F>
  auto call(F&& task) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (isCurrent()) return task();
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
    auto future = packaged->get_future();
    post([packaged] { (*packaged)(); });
    return future.get();
  }

 private:
  AtspiThread();
  void run(std::promise<bool>& started);

  struct Loop;
  Loop* loop_;
  bool connected_ = false;
};

}  // namespace vexa::platform::atspi
