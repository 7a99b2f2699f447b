/*
 * Cuts the busy spans to the range, merges them in order of start, and returns what lies between
 * them.
 */
#include "calendar/free_slots.h"

#include <algorithm>

namespace vexa::calendar {

std::vector<TimeSpan> freeSlots(platform::CalendarTime from, platform::CalendarTime to, std::vector<TimeSpan> busy,
                                std::chrono::seconds minimum) {
  for (auto& span : busy) {
    span.start = std::max(span.start, from);
    span.end = std::min(span.end, to);
  }
  std::stable_sort(busy.begin(), busy.end(), [](const TimeSpan& a, const TimeSpan& b) { return a.start < b.start; });

  std::vector<TimeSpan> merged;
  for (const auto& span : busy) {
    // With `>=`, 9:00-10:00 and 10:00-11:00 become one span. The max keeps a long span's end when
    // a shorter one lies inside it.
    if (!merged.empty() && merged.back().end >= span.start)
      merged.back().end = std::max(merged.back().end, span.end);
    else
      merged.push_back(span);
  }

  std::vector<TimeSpan> slots;
  auto cursor = from;
  for (const auto& span : merged) {
    if (span.start - cursor >= minimum) slots.push_back({cursor, span.start});
    cursor = std::max(cursor, span.end);
  }
  // The gap after the last span; with nothing busy it is the whole range.
  if (to - cursor >= minimum) slots.push_back({cursor, to});
  return slots;
}

}  // namespace vexa::calendar
