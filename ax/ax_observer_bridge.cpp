/*
 * Condenses bursts of accessibility notifications from one process into a single signal that a
 * caller can wait for. After start, each notification posts a step to the queue, the step arms a
 * delayed signal, and waitForChange blocks on the semaphore that signal raises. The generation and
 * the stopped flag are touched on the queue alone, which keeps steps, delayed signals and stop in
 * order.
 */
#include "ax/ax_observer_bridge.h"

#include "base/log.h"
#include "platform/platform.h"

namespace vexa {

using platform::AXError;

// start and stop both walk this list, so what is registered is also what gets removed.
const std::vector<std::string>& AXObserverBridge::observedNotifications() {
  static const std::vector<std::string> names = {
      "AXLayoutChanged",          "AXUIElementDestroyed",     "AXRowCountChanged",      "AXCreated",
      "AXFocusedUIElementChanged", "AXFocusedWindowChanged",  "AXSelectedChildrenChanged",
      "AXSelectedRowsChanged",    "AXSelectedColumnsChanged", "AXSelectedCellsChanged", "AXSelectedTextChanged",
      "AXValueChanged",           "AXTitleChanged",           "AXUnitsChanged",         "AXWindowCreated",
      "AXWindowMoved",            "AXWindowResized",          "AXWindowMiniaturized",   "AXWindowDeminiaturized",
      "AXMenuOpened",             "AXMenuClosed",             "AXMenuItemSelected",     "AXDrawerCreated",
      "AXSheetCreated",           "AXHelpTagCreated",         "AXApplicationActivated", "AXApplicationDeactivated",
      "AXApplicationHidden",      "AXApplicationShown",       "AXMainWindowChanged",    "AXResized",
      "AXMoved",
  };
  return names;
}

AXObserverBridge::AXObserverBridge(pid_t pid) : pid_(pid) {}

AXObserverBridge::~AXObserverBridge() { stop(); }

void AXObserverBridge::start() {
  auto accessibility = platform::get<platform::Accessibility>();
  std::weak_ptr<Core> weakCore = core_;
  auto* queue = &queue_;
  std::unique_ptr<platform::AXObserver> observer;
  // The callback only hands one step to the queue; the core it names may be
  // gone by the time the step runs.
  auto callback = [weakCore, queue, this](const std::string&) {
    if (weakCore.expired()) return;
    queue->post([weakCore, this] {
      if (auto core = weakCore.lock(); core && !core->stopped) debounceStep();
    });
  };
  // Failure is logged but not returned, so the caller gets no sign that nothing is being observed.
  if (accessibility->createObserver(pid_, callback, observer) != AXError::success || !observer) {
    Log::info("ax-observer", "Failed to create AXObserver for pid " + std::to_string(pid_));
    return;
  }
  observer_ = std::move(observer);
  // Cleared before the first registration, since a step that finds stopped set drops its
  // notification.
  queue_.sync([this] { core_->stopped = false; });
  auto app = accessibility->applicationElement(pid_);
  for (auto& name : observedNotifications()) {
    AXError rc = observer_->addNotification(app, name);
    // An existing registration serves as well as a new one. Other failures cost just that
    // notification, and the loop goes on.
    if (rc != AXError::success && rc != AXError::notificationAlreadyRegistered)
      Log::info("ax-observer", "Failed to register " + name + ": " + std::to_string(platform::code(rc)));
  }
  Log::info("ax-observer", "Started observing pid " + std::to_string(pid_));
}

// Signals once things have been quiet for debounceInterval. If three notifications arrive in quick
// succession as generations 1, 2 and 3, the delayed checks for 1 and 2 find 3 and do nothing, and
// the third signals.
void AXObserverBridge::debounceStep() {
  uint64_t mine = ++core_->generation;
  std::weak_ptr<Core> weakCore = core_;
  queue_.postAfter(debounceInterval, [weakCore, mine] {
    if (auto core = weakCore.lock(); core && core->generation == mine) core->semaphore.signal();
  });
}

bool AXObserverBridge::waitForChange(std::chrono::duration<double> timeout) {
  // Uses up signals left from earlier changes, so the wait below answers just to one raised after
  // this point. False means the timeout passed first.
  while (core_->semaphore.wait(std::chrono::milliseconds(0))) {
  }
  return core_->semaphore.wait(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
}

void AXObserverBridge::stop() {
  if (observer_) {
    auto app = platform::get<platform::Accessibility>()->applicationElement(pid_);
    for (auto& name : observedNotifications()) observer_->removeNotification(app, name);
    observer_.reset();
    Log::info("ax-observer", "Stopped observing pid " + std::to_string(pid_));
  }
  // The pending signal is dropped on the queue itself, never beside a step.
  queue_.sync([this] {
    // The new generation disarms a delayed signal already scheduled, and the flag turns away steps
    // posted but not yet run.
    ++core_->generation;
    core_->stopped = true;
  });
}

}  // namespace vexa
