#pragma once
// The gaps of at least a given length between busy times inside a range:
// whole gaps, not cut into pieces of the requested length.
#include <chrono>
#include <vector>

#include "platform/calendar_store.h"

namespace vexa::calendar {

struct TimeSpan {
  platform::CalendarTime start;
  platform::CalendarTime end;
};

// `busy` need not be sorted, nor lie inside [from, to]: each span is clipped
// to the range, then overlapping and touching spans merge.
std::vector<TimeSpan> freeSlots(platform::CalendarTime from, platform::CalendarTime to, std::vector<TimeSpan> busy,
                                std::chrono::seconds minimum);

}  // namespace vexa::calendar
