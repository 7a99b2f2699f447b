/*
 * Supplies real time to the waits, from a clock that changes to the system time do not move.
 */
#include "assist/tool_clock.h"

#include <thread>

namespace vexa {

ToolClock ToolClock::real() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

}  // namespace vexa
