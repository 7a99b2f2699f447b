/*
 * Stores posts and pauses in memory under one mutex, so a test can read back what was sent without
 * real input or waiting. Process posts and system posts share one list, told apart by whether a
 * pid is present.
 */
#include "platform/fake/fake_input.h"

#include <utility>

namespace vexa::platform::fake {

bool FakeEventPoster::canCreateEvents() {
  std::lock_guard lock(mutex_);
  return canCreate_;
}

Result<void> FakeEventPoster::postToProcess(pid_t pid, const InputEvent& event) {
  std::lock_guard lock(mutex_);
  // A refused post leaves no entry; system posts are not affected.
  if (refusal_) return Error{*refusal_};
  // Stamped under the lock, so list order and time order agree.
  events_.push_back({pid, event, std::chrono::steady_clock::now()});
  return {};
}

Result<void> FakeEventPoster::postToSystem(const InputEvent& event) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::nullopt, event, std::chrono::steady_clock::now()});
  return {};
}

void FakeEventPoster::pause(double seconds) {
  std::lock_guard lock(mutex_);
  pauses_.push_back(seconds);
}

std::vector<double> FakeEventPoster::takePauses() {
  std::lock_guard lock(mutex_);
  return std::exchange(pauses_, {});
}

std::vector<PostedEvent> FakeEventPoster::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

void FakeEventPoster::clear() {
  std::lock_guard lock(mutex_);
  // Recorded pauses stay; takePauses empties those.
  events_.clear();
}

void FakeEventPoster::setCanCreateEvents(bool can) {
  std::lock_guard lock(mutex_);
  canCreate_ = can;
}

void FakeEventPoster::refuseProcessPosts(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(reason);
}

}  // namespace vexa::platform::fake
