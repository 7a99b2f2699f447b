#include "platform/linux/atspi_thread.h"

#include "base/log.h"
#include "platform/linux/atspi_connection_context.h"
#include "platform/linux/atspi_focus_tracker.h"

#include <atspi/atspi.h>

#include <thread>

namespace vexa::platform::atspi {

struct AtspiThread::Loop {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread::id id;
};

AtspiThread& AtspiThread::shared() {
  // Never destroyed: elements handed out may outlive every owner, and their
  // release is itself a task for this thread.
  static AtspiThread* thread = new AtspiThread();
  return *thread;
}

AtspiThread::AtspiThread() : loop_(new Loop) {
  loop_->context = g_main_context_new();
  loop_->loop = g_main_loop_new(loop_->context, FALSE);
  std::promise<bool> started;
  auto ready = started.get_future();
  std::thread([this, &started] { run(started); }).detach();
  connected_ = ready.get();
}

void AtspiThread::run(std::promise<bool>& started) {
  loop_->id = std::this_thread::get_id();
  g_main_context_push_thread_default(loop_->context);
  keepConnectionsOn(loop_->context);
  // 0: connected now; 1: connected before; anything else: no bus.
  int rc = atspi_init();
  bool connected = rc == 0 || rc == 1;
  if (connected) {
    if (connectionsKept() == 0)
      Log::error("ax", "libatspi set up its bus connection without this thread's context: replies may be read by "
                       "another thread and scans stall");
    atspi_set_main_context(loop_->context);
    atspi_set_timeout(kCallTimeoutMs, kStartupTimeoutMs);
  }
  started.set_value(connected);
  // Registering asks the registry, which a busy machine may keep from
  // answering for long: whoever started this thread goes on meanwhile, and
  // calls handed over wait for it here.
  if (connected) FocusTracker::start();
  g_main_loop_run(loop_->loop);
}

namespace {

int currentCallTimeout = AtspiThread::kCallTimeoutMs;  // on the thread

}  // namespace

AtspiThread::CallTimeout::CallTimeout(int ms) : previous_(currentCallTimeout) {
  currentCallTimeout = ms;
  atspi_set_timeout(ms, kStartupTimeoutMs);
}

AtspiThread::CallTimeout::~CallTimeout() {
  currentCallTimeout = previous_;
  atspi_set_timeout(previous_, kStartupTimeoutMs);
}

bool AtspiThread::isCurrent() const { return std::this_thread::get_id() == loop_->id; }

void AtspiThread::post(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      loop_->context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vexa::platform::atspi
