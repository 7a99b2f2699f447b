#pragma once
// Due dates of reminders: read from the tools' date texts into the store's
// components, and the moment the components denote.
#include <optional>
#include <string>
#include <string_view>

#include "platform/calendar_store.h"

namespace vexa::calendar {

// The IANA name of the current zone: TZ, else /etc/localtime's target, else
// "UTC".
std::string currentZoneName();

// "yyyy-MM-dd" as a day without a time; else a date-time text (zoned with or
// without fractional seconds, or wall clock) as the day and time it falls on
// in the current zone, with that zone.
std::optional<platform::DueDate> parseDueDate(std::string_view text);

// A day is local midnight at its start; a time is read in its zone.
std::optional<platform::CalendarTime> dueMoment(const platform::DueDate& due);

}  // namespace vexa::calendar
