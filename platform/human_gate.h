#pragma once
// The one place where automation hands a step to the person at the desk (a
// CAPTCHA, a sign-in, the automation browser's profile picker, an approval
// that costs money) and never waits for them: a request records the step,
// tells the user and answers with instructions; a resume clears it and is
// remembered for a short while, so a later call can check the approval.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {
namespace platform {
class Notifications;
}

class HumanGate {
 public:
  using Clock = std::chrono::system_clock;

  // Tests pass their own clock.
  explicit HumanGate(std::function<Clock::time_point()> now = Clock::now);
  // Waits for the notice of its first request to be handed over.
  ~HumanGate();
  HumanGate(const HumanGate&) = delete;
  HumanGate& operator=(const HumanGate&) = delete;

  static HumanGate& shared();
  // Posted on base::NotificationCenter::defaultCenter() at every change.
  static const std::string& changedNotification();

  json request(const std::string& reason, const std::string& prompt, const std::optional<std::string>& hint = {},
               const std::optional<std::string>& url = {});
  json resume(const std::optional<std::string>& promptId);
  json status();
  // True once for a resume of that reason at most maxAge seconds ago.
  bool consumeApproval(const std::string& reason, double maxAge = 300);
  bool isAwaiting();

  static std::string titleForReason(const std::string& reason);

 private:
  static std::string makePromptId();
  void notifyUser(const std::string& reason, const std::string& prompt);
  static void postUserNotification(platform::Notifications& notifications, const std::string& reason,
                                   const std::string& prompt);
  double secondsSince(Clock::time_point then) const;

  const std::function<Clock::time_point()> now_;
  std::mutex lock_;
  bool isAwaiting_ = false;                       // guarded by lock_
  std::optional<std::string> currentPromptId_;    // guarded by lock_
  std::optional<std::string> currentPrompt_;      // guarded by lock_
  std::optional<std::string> currentReason_;      // guarded by lock_
  std::optional<std::string> currentHint_;        // guarded by lock_
  std::optional<std::string> currentUrl_;         // guarded by lock_
  std::optional<Clock::time_point> requestedAt_;  // guarded by lock_
  std::optional<std::string> lastResumedReason_;  // guarded by lock_
  std::optional<Clock::time_point> lastResumedAt_;  // guarded by lock_
  std::atomic<bool> notificationAuthRequested_{false};
  std::future<void> firstNoticeHandled_;  // written once, by the first request
};

}  // namespace vexa
