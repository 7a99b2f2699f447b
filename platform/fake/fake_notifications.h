/*
 * Records posted notifications under a lock and answers authorization requests from a flag.
 */
#pragma once
#include <mutex>
#include <vector>

#include "platform/notifications.h"

namespace vexa::platform {

class FakeNotifications : public Notifications {
 public:
  bool requestAuthorization() override { return authorized; }
  // The post is stored even when `authorized` is false; nothing here checks it.
  void post(const Notification& notification) override {
    std::lock_guard guard(lock);
    posted.push_back(notification);
  }

  bool authorized = true;
  std::mutex lock;
  std::vector<Notification> posted;  // guarded by lock
};

}  // namespace vexa::platform
