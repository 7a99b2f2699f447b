#pragma once
// Records every posted event, in order, with its target and time, and every
// pause between events instead of waiting it out.
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/input.h"

namespace vexa::platform::fake {

struct PostedEvent {
  std::optional<pid_t> pid;  // none: the system-wide stream
  InputEvent event;
  std::chrono::steady_clock::time_point at;
};

class FakeEventPoster : public EventPoster {
 public:
  bool canCreateEvents() override;
  Result<void> postToProcess(pid_t pid, const InputEvent& event) override;
  Result<void> postToSystem(const InputEvent& event) override;
  void pause(double seconds) override;

  std::vector<PostedEvent> events();
  void clear();
  // The pauses since the last call, in order.
  std::vector<double> takePauses();
  void setCanCreateEvents(bool can);
  // Makes every post to a process fail with this reason.
  void refuseProcessPosts(std::optional<std::string> reason);

 private:
  std::mutex mutex_;  // guards the members below
  std::vector<PostedEvent> events_;
  std::vector<double> pauses_;
  bool canCreate_ = true;
  std::optional<std::string> refusal_;
};

}  // namespace vexa::platform::fake
