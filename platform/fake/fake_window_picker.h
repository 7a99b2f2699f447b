#pragma once
// A window picker that the test operates: it records what was presented and
// dismissed, and picks, cancels or fails when told.
#include <mutex>
#include <optional>
#include <utility>

#include "platform/window_picker.h"

namespace vexa::platform {

class FakeWindowPicker : public WindowPicker {
 public:
  void present(const std::vector<std::string>& excluded, Callbacks callbacks) override {
    std::lock_guard guard(lock);
    presented.push_back(excluded);
    if (failToOpen) {
      current.reset();
      pendingFailure = std::move(callbacks.failed);
      return;
    }
    current = std::move(callbacks);
  }
  void dismiss() override {
    std::lock_guard guard(lock);
    ++dismissed;
    current.reset();
  }

  // What the user does; false when no picker is up.
  bool pick(const ShareableWindow& window) {
    auto callbacks = take();
    if (!callbacks) return false;
    callbacks->picked(window);
    return true;
  }
  bool cancel() {
    auto callbacks = take();
    if (!callbacks) return false;
    callbacks->cancelled();
    return true;
  }
  // Reports the failure of a present() made while failToOpen was set.
  bool reportFailure(const std::string& description) {
    std::function<void(const std::string&)> failed;
    {
      std::lock_guard guard(lock);
      failed = std::exchange(pendingFailure, nullptr);
    }
    if (!failed) return false;
    failed(description);
    return true;
  }
  bool showing() {
    std::lock_guard guard(lock);
    return current.has_value();
  }
  int presentCount() {
    std::lock_guard guard(lock);
    return static_cast<int>(presented.size());
  }

  std::mutex lock;
  bool failToOpen = false;                          // guarded by lock
  std::vector<std::vector<std::string>> presented;  // guarded by lock
  int dismissed = 0;                                // guarded by lock

 private:
  std::optional<Callbacks> take() {
    std::lock_guard guard(lock);
    return std::exchange(current, std::nullopt);
  }

  std::optional<Callbacks> current;                          // guarded by lock
  std::function<void(const std::string&)> pendingFailure;  // guarded by lock
};

class FakeAlerts : public Alerts {
 public:
  void showWarning(const std::string& message, const std::string& informative) override {
    std::lock_guard guard(lock);
    shown.emplace_back(message, informative);
  }
  std::vector<std::pair<std::string, std::string>> all() {
    std::lock_guard guard(lock);
    return shown;
  }

 private:
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> shown;  // guarded by lock
};

}  // namespace vexa::platform
