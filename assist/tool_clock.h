#pragma once
// Time as the waits of a tool call see it: the pause between batch steps and
// the polling of a page after an action. Tests run it simulated.
#include <chrono>
#include <functional>

namespace vexa {

struct ToolClock {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::function<TimePoint()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  // The steady clock, and sleeps that block the calling thread.
  static ToolClock real();
};

}  // namespace vexa
