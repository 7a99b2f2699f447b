/*
 * Answers permission queries from plain flags that a test sets, and records what the caller asked
 * for. Only the list of opened links is locked; the flags and the request counter are not.
 */
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/permissions.h"

namespace vexa::platform {

class FakePermissions : public Permissions {
 public:
  bool accessibilityGranted() override { return accessibility; }
  bool automationGranted() override { return automation; }
  bool systemEventsGranted() override { return systemEvents; }
  bool screenRecordingGranted() override { return screenRecording; }
  void requestAccessibility() override {
    ++accessibilityRequests;
    // Without `requestGrants` the request is merely counted and the permission stays as it was.
    if (requestGrants) accessibility = true;
  }
  void openSettings(const std::string& link) override {
    std::lock_guard guard(lock);
    opened.push_back(link);
  }
  std::vector<std::string> openedLinks() {
    // Returns a copy made under the lock, so the caller can walk it while further links are added.
    std::lock_guard guard(lock);
    return opened;
  }

  bool accessibility = false, automation = false, systemEvents = false, screenRecording = false;
  bool requestGrants = false;
  int accessibilityRequests = 0;

 private:
  std::mutex lock;
  std::vector<std::string> opened;  // guarded by lock
};

}  // namespace vexa::platform
