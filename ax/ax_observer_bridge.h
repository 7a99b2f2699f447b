#pragma once
// Folds each burst of accessibility notifications from one process into a
// single "the interface changed and has been quiet for a moment" signal
// that a tool-call thread can wait for.
#include <chrono>
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

#include "base/semaphore.h"
#include "base/serial_queue.h"
#include "platform/accessibility.h"

namespace vexa {

class AXObserverBridge {
 public:
  static constexpr std::chrono::milliseconds debounceInterval{150};
  static const std::vector<std::string>& observedNotifications();

  explicit AXObserverBridge(pid_t pid);
  ~AXObserverBridge();
  AXObserverBridge(const AXObserverBridge&) = delete;
  AXObserverBridge& operator=(const AXObserverBridge&) = delete;

  void start();
  // Forgets changes that settled before the call, then waits for the next.
  bool waitForChange(std::chrono::duration<double> timeout);
  void stop();

  pid_t pid() const { return pid_; }

 private:
  // What queued debounce steps may touch; they hold it weakly.
  struct Core {
    base::Semaphore semaphore;
    uint64_t generation = 0;  // owned by the queue; a step whose number is stale is cancelled
    bool stopped = false;     // owned by the queue
  };

  void debounceStep();

  pid_t pid_;
  std::unique_ptr<platform::AXObserver> observer_;
  std::shared_ptr<Core> core_ = std::make_shared<Core>();
  base::SerialQueue queue_{"com.vexa.ax-observer"};
};

}  // namespace vexa
