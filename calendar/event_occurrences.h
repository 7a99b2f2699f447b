#pragma once
// The occurrences of one event series inside a range: its rules and extra
// dates, without its excluded dates, with its moved occurrences in place of
// the ones they replace.
#include <vector>

#include "calendar/ical_item.h"

namespace vexa::calendar {

struct Occurrence {
  platform::CalendarTime start;
  platform::CalendarTime end;
  const EventData* event;
  bool recurring;
};

// Every occurrence that overlaps [from, to), in time order. Call with
// icalLock() held.
std::vector<Occurrence> occurrencesOf(const ParsedItem& item, platform::CalendarTime from, platform::CalendarTime to);

}  // namespace vexa::calendar
