#pragma once
#include <mutex>

#include "platform/notifications.h"

namespace vexa::platform {

// Notices through the desktop's notification service (libnotify); where no
// service answers, each notice becomes a log line instead.
class LibnotifyNotifications : public Notifications {
 public:
  bool requestAuthorization() override;
  void post(const Notification& notification) override;

 private:
  bool ensureInitialised();

  std::mutex lock_;  // libnotify is not thread-safe
  bool initialised_ = false;  // guarded by lock_
};

}  // namespace vexa::platform
