#pragma once
// The one clock of the running recording: seconds since it began, shared by
// every recorder and by the rows of the action log.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace vexa {

class RecordingClock {
 public:
  using WallClock = std::chrono::system_clock;

  static RecordingClock& shared();
  RecordingClock() = default;

  // Takes the clock over from whoever ran it.
  void start(std::string owner, WallClock::time_point at = WallClock::now());
  // Only the owner stops the clock.
  void stop(const std::optional<std::string>& owner);
  std::optional<double> elapsed();

 private:
  std::mutex lock;
  std::optional<WallClock::time_point> startedAt;  // guarded by lock
  std::optional<std::string> owner_;               // guarded by lock, set with startedAt
};

}  // namespace vexa
