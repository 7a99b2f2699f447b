#pragma once
// Moments as texts that other programs read back.
#include <chrono>
#include <string>

namespace vexa::base {

// ISO 8601 internet date-time in UTC, whole seconds, zone letter Z:
// "2026-01-31T09:15:02Z". The fraction of a second is dropped, not rounded.
std::string internetDateTime(std::chrono::system_clock::time_point moment);
// The same with the milliseconds: "2026-01-31T09:15:02.047Z" (truncated).
std::string internetDateTimeMillis(std::chrono::system_clock::time_point moment);

}  // namespace vexa::base
