#pragma once
// Date texts of the "calendar" and "reminders" tools. Read: ISO 8601 with a
// zone, local wall-clock forms in the current zone (TZ), or a date alone as
// local midnight. Written: UTC with milliseconds and "Z".
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/calendar_store.h"

namespace vexa::calendar {

using platform::CalendarTime;

// The written form of every instant: 2026-04-17T07:00:00.000Z, the part
// below a millisecond dropped.
std::string writeDate(CalendarTime time);

// A zoned date-time with fractional seconds (1 to 9 digits), the form
// writeDate produces.
std::optional<CalendarTime> parseFractionalDate(std::string_view text);

// The general reader: a zoned date-time without fractional seconds, else a
// wall-clock time in the current zone: "yyyy-MM-ddTHH:mm:ss.SSS",
// "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-ddTHH:mm", "yyyy-MM-dd HH:mm:ss",
// "yyyy-MM-dd HH:mm". A date alone is not read.
std::optional<CalendarTime> parseDate(std::string_view text);

// "yyyy-MM-dd" as local midnight at the start of that day.
std::optional<CalendarTime> parseLocalDay(std::string_view text);

// A range bound: a non-empty text read as fractional, then general, then a
// date alone. Anything else gives nothing.
std::optional<CalendarTime> parseRangeDate(const json* value);

// The local wall-clock time of the current zone for the fields given; the
// normalisation of mktime decides times that a daylight-saving change skips.
CalendarTime localTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

}  // namespace vexa::calendar
