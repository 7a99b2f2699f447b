/*
 * Turns date texts into the components of a due date and those components back into an instant.
 * Timed dates are stored as wall-clock fields of the current zone together with its name, which
 * dueMoment later uses to read them even if the current zone has changed.
 */
#include "calendar/due_dates.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "calendar/date_texts.h"
#include "calendar/ical_item.h"

namespace vexa::calendar {

std::string currentZoneName() {
  // POSIX allows a colon before the name in TZ; it is not part of the name.
  if (const char* tz = std::getenv("TZ"); tz && *tz) return *tz == ':' ? tz + 1 : tz;
  char target[512];
  ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
  if (n > 0) {
    // readlink does not terminate the text, so its length is taken from n.
    std::string path(target, static_cast<size_t>(n));
    auto at = path.find("zoneinfo/");
    // Nine is the length of "zoneinfo/": /usr/share/zoneinfo/Europe/Berlin gives Europe/Berlin.
    if (at != std::string::npos) return path.substr(at + 9);
  }
  return "UTC";
}

std::optional<platform::DueDate> parseDueDate(std::string_view text) {
  if (auto day = parseLocalDay(text)) {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(*day));
    std::tm local{};
    ::localtime_r(&t, &local);
    return platform::DueDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }
  auto moment = parseFractionalDate(text);
  if (!moment) moment = parseDate(text);
  if (!moment) return std::nullopt;
  // With TZ at America/Los_Angeles, 2026-04-17T09:00:00+02:00 is 07:00 UTC and is kept as 00:00 on
  // 17 April in that zone.
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(*moment));
  std::tm local{};
  ::localtime_r(&t, &local);
  return platform::DueDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, true, local.tm_hour,
                           local.tm_min,         local.tm_sec,        currentZoneName()};
}

std::optional<platform::CalendarTime> dueMoment(const platform::DueDate& due) {
  if (!due.hasTime) return localTime(due.year, due.month, due.day);
  if (due.timeZone.empty() || due.timeZone == currentZoneName())
    return localTime(due.year, due.month, due.day, due.hour, due.minute, due.second);
  icaltimetype t = icaltime_null_time();
  t.year = due.year;
  t.month = due.month;
  t.day = due.day;
  t.hour = due.hour;
  t.minute = due.minute;
  t.second = due.second;
  std::lock_guard lock(icalLock());
  icaltimezone* zone = due.timeZone == "UTC" ? icaltimezone_get_utc_timezone()
                                             : icaltimezone_get_builtin_timezone(due.timeZone.c_str());
  // A zone name libical does not know is read as the current zone's wall clock.
  if (!zone) return localTime(due.year, due.month, due.day, due.hour, due.minute, due.second);
  return instantOf({icaltime_set_timezone(&t, zone), zone == icaltimezone_get_utc_timezone() ? nullptr : zone});
}

}  // namespace vexa::calendar
