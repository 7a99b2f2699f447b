#pragma once
#include "base/serial_queue.h"
#include "platform/notifications.h"

namespace vexa::platform {

// Notices through the desktop's notification service (libnotify); where no
// service answers, each notice becomes a log line instead. libnotify is not
// thread-safe and each of its calls waits on D-Bus, so they all run on the
// notices' own queue, one at a time, and a caller of post never waits for
// the bus.
class LibnotifyNotifications : public Notifications {
 public:
  bool requestAuthorization() override;
  void post(const Notification& notification) override;

 private:
  bool ensureInitialised();

  bool initialised_ = false;  // only on queue_
  base::SerialQueue queue_{"vexa.notify"};
};

}  // namespace vexa::platform
