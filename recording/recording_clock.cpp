/*
 * Keeps a start instant and its owner, set and cleared together under one mutex, and works out the
 * seconds passed at each call.
 */
#include "recording/recording_clock.h"

namespace vexa {

RecordingClock& RecordingClock::shared() {
  static auto* clock = new RecordingClock();
  return *clock;
}

void RecordingClock::start(std::string owner, WallClock::time_point at) {
  std::lock_guard guard(lock);
  startedAt = at;
  owner_ = std::move(owner);
}

void RecordingClock::stop(const std::optional<std::string>& owner) {
  std::lock_guard guard(lock);
  // After A starts and B takes over, a late stop from A ends here and B's time runs on.
  if (owner != owner_) return;
  startedAt.reset();
  owner_.reset();
}

std::optional<double> RecordingClock::elapsed() {
  std::lock_guard guard(lock);
  if (!startedAt) return std::nullopt;
  return std::chrono::duration<double>(WallClock::now() - *startedAt).count();
}

}  // namespace vexa
