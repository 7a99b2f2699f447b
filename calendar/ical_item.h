#pragma once
// One item file of a vdir collection, parsed: a VEVENT series (its master and
// its overrides) or a VTODO, as plain values plus the libical tree that holds
// the time zones the file defines. libical's zone tables are process-wide, so
// every call into libical holds icalLock(), which is recursive because
// freeing a parsed tree takes it too.
#include <libical/ical.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/calendar_store.h"

namespace vexa::calendar {

std::recursive_mutex& icalLock();

// A DATE or DATE-TIME value with the zone of its TZID; no zone means UTC,
// floating (the current zone) or a date, as the value itself says.
struct IcalTime {
  icaltimetype time = icaltime_null_time();
  icaltimezone* zone = nullptr;
};

// The instant of a value: dates at local midnight, floating times in the
// current zone. Call with icalLock() held.
platform::CalendarTime instantOf(const IcalTime& value);

struct EventData {
  IcalTime start;
  std::optional<IcalTime> end;
  std::optional<icaldurationtype> duration;
  std::optional<IcalTime> recurrenceId;
  std::vector<icalrecurrencetype> rules;
  std::vector<IcalTime> rdates;
  std::vector<IcalTime> exdates;
  std::string summary;
  std::optional<std::string> location;
  std::optional<std::string> description;
  std::optional<std::string> url;
  bool transparent = false;
  std::vector<platform::Participant> attendees;
};

struct TodoData {
  std::string summary;
  std::optional<std::string> description;
  std::int64_t priority = 0;
  std::optional<std::string> url;
  bool completed = false;
  std::optional<IcalTime> completedAt;
  std::optional<platform::DueDate> due;
  std::vector<platform::ReminderAlarm> alarms;
};

struct ParsedItem {
  enum class Kind { event, todo };
  Kind kind = Kind::event;
  std::string uid;
  std::vector<EventData> events;  // the master, when there is one, and the overrides
  TodoData todo;
  std::shared_ptr<icalcomponent> calendar;
};

// The modelled properties of a VTODO. Call with icalLock() held.
TodoData todoOf(icalcomponent* calendar, icalcomponent* todo);

// Fails with the reason for skipping the file. Call with icalLock() held.
Result<ParsedItem> parseItem(std::string_view text);

}  // namespace vexa::calendar
