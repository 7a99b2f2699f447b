#include "calendar/ical_item.h"

#include <algorithm>
#include <cctype>

#include "calendar/date_texts.h"

namespace vexa::calendar {
namespace {

using platform::CalendarTime;

// The last holder of an item may drop it on any thread.
struct ComponentFree {
  void operator()(icalcomponent* c) const {
    std::lock_guard lock(icalLock());
    icalcomponent_free(c);
  }
};

// Copies the text, as libical owns the original. Null becomes "absent", while an empty text stays
// present.
std::optional<std::string> text(const char* value) {
  if (!value) return std::nullopt;
  return std::string(value);
}

// Ends with its END:VCALENDAR line, so a file cut short is not read as whole.
bool endsWithCalendarEnd(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  constexpr std::string_view kEnd = "END:VCALENDAR";
  // Without this check the subtraction below would wrap around for a text shorter than the 13
  // characters of kEnd, and substr would throw.
  if (text.size() < kEnd.size()) return false;
  auto tail = text.substr(text.size() - kEnd.size());
  return std::equal(tail.begin(), tail.end(), kEnd.begin(),
                    [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

icaltimezone* zoneOf(icalcomponent* calendar, icalproperty* property, const icaltimetype& time) {
  if (time.is_date || icaltime_is_utc(time)) return nullptr;
  icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  if (!tzid) return nullptr;
  const char* name = icalparameter_get_tzid(tzid);
  if (!name) return nullptr;
  // The file's own definition first; the system's zone of that name next.
  if (auto* zone = icalcomponent_get_timezone(calendar, name)) return zone;
  if (auto* zone = icaltimezone_get_builtin_timezone(name)) return zone;
  // When this finds nothing either, the null zone makes instantOf read the time as floating, in
  // the current zone.
  return icaltimezone_get_builtin_timezone_from_tzid(name);
}

// The zone also rides on the time itself, so libical compares it with UNTIL
// in UTC.
IcalTime timeOf(icalcomponent* calendar, icalproperty* property, icaltimetype time) {
  icaltimezone* zone = zoneOf(calendar, property, time);
  // Set only when a zone was found: writing null over a UTC time could lose the mark that
  // icaltime_is_utc reads.
  if (zone) time.zone = zone;
  return {time, zone};
}

std::optional<IcalTime> timeProperty(icalcomponent* calendar, icalcomponent* component, icalproperty_kind kind) {
  icalproperty* property = icalcomponent_get_first_property(component, kind);
  if (!property) return std::nullopt;
  icalvalue* value = icalproperty_get_value(property);
  if (!value) return std::nullopt;
  icalvalue_kind valueKind = icalvalue_isa(value);
  // A property may declare another value type, such as a text or a period, which must not be read
  // as a date.
  if (valueKind != ICAL_DATE_VALUE && valueKind != ICAL_DATETIME_VALUE) return std::nullopt;
  icaltimetype time = icalvalue_get_datetime(value);
  // An unusable time counts as a missing one: parseItem then rejects an event for its DTSTART,
  // while a bad DTEND just leaves `end` empty.
  if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)) return std::nullopt;
  return timeOf(calendar, property, time);
}

// An attendee without ROLE gets 1, the same as an explicit REQ-PARTICIPANT; a role that is not
// listed gets 0. statusOf and typeOf follow the same pattern with their own defaults.
int roleOf(icalproperty* attendee) {
  icalparameter* p = icalproperty_get_first_parameter(attendee, ICAL_ROLE_PARAMETER);
  switch (p ? icalparameter_get_role(p) : ICAL_ROLE_REQPARTICIPANT) {
    case ICAL_ROLE_REQPARTICIPANT: return 1;
    case ICAL_ROLE_OPTPARTICIPANT: return 2;
    case ICAL_ROLE_CHAIR: return 3;
    case ICAL_ROLE_NONPARTICIPANT: return 4;
    default: return 0;
  }
}

int statusOf(icalproperty* attendee) {
  icalparameter* p = icalproperty_get_first_parameter(attendee, ICAL_PARTSTAT_PARAMETER);
  switch (p ? icalparameter_get_partstat(p) : ICAL_PARTSTAT_NEEDSACTION) {
    case ICAL_PARTSTAT_NEEDSACTION: return 1;
    case ICAL_PARTSTAT_ACCEPTED: return 2;
    case ICAL_PARTSTAT_DECLINED: return 3;
    case ICAL_PARTSTAT_TENTATIVE: return 4;
    case ICAL_PARTSTAT_DELEGATED: return 5;
    case ICAL_PARTSTAT_COMPLETED: return 6;
    case ICAL_PARTSTAT_INPROCESS: return 7;
    default: return 0;
  }
}

int typeOf(icalproperty* attendee) {
  icalparameter* p = icalproperty_get_first_parameter(attendee, ICAL_CUTYPE_PARAMETER);
  switch (p ? icalparameter_get_cutype(p) : ICAL_CUTYPE_INDIVIDUAL) {
    case ICAL_CUTYPE_INDIVIDUAL: return 1;
    case ICAL_CUTYPE_ROOM: return 2;
    case ICAL_CUTYPE_RESOURCE: return 3;
    case ICAL_CUTYPE_GROUP: return 4;
    default: return 0;
  }
}

platform::Participant participantOf(icalproperty* attendee) {
  platform::Participant participant;
  participant.role = roleOf(attendee);
  participant.status = statusOf(attendee);
  participant.type = typeOf(attendee);
  if (icalparameter* cn = icalproperty_get_first_parameter(attendee, ICAL_CN_PARAMETER))
    participant.name = text(icalparameter_get_cn(cn)).value_or("");
  participant.url = text(icalproperty_get_attendee(attendee)).value_or("");
  return participant;
}

// Takes the start from parseItem, which has already made sure there is one. End and duration are
// kept apart, each only if the file gives it.
EventData eventOf(icalcomponent* calendar, icalcomponent* event, IcalTime start) {
  EventData data;
  data.start = start;
  data.end = timeProperty(calendar, event, ICAL_DTEND_PROPERTY);
  if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY))
    data.duration = icalproperty_get_duration(duration);
  data.recurrenceId = timeProperty(calendar, event, ICAL_RECURRENCEID_PROPERTY);
  // libical keeps the position of this walk inside the component, so a loop body must not start
  // another property walk on the same event. The helpers called here look at parameters of the
  // property instead.
  for (auto* p = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); p;
       p = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY))
    data.rules.push_back(icalproperty_get_rrule(p));
  for (auto* p = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); p;
       p = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
    icaldatetimeperiodtype rdate = icalproperty_get_rdate(p);
    // An RDATE holds a time or a period, and the unused one is null. From 20260417T090000Z/PT1H
    // only the start, 09:00 UTC, is kept.
    icaltimetype time = icaltime_is_null_time(rdate.time) ? rdate.period.start : rdate.time;
    if (!icaltime_is_null_time(time)) data.rdates.push_back(timeOf(calendar, p, time));
  }
  for (auto* p = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); p;
       p = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY))
    data.exdates.push_back(timeOf(calendar, p, icalproperty_get_exdate(p)));
  if (auto* p = icalcomponent_get_first_property(event, ICAL_SUMMARY_PROPERTY))
    data.summary = text(icalproperty_get_summary(p)).value_or("");
  if (auto* p = icalcomponent_get_first_property(event, ICAL_LOCATION_PROPERTY))
    data.location = text(icalproperty_get_location(p));
  if (auto* p = icalcomponent_get_first_property(event, ICAL_DESCRIPTION_PROPERTY))
    data.description = text(icalproperty_get_description(p));
  if (auto* p = icalcomponent_get_first_property(event, ICAL_URL_PROPERTY)) data.url = text(icalproperty_get_url(p));
  if (auto* p = icalcomponent_get_first_property(event, ICAL_TRANSP_PROPERTY)) {
    auto transp = icalproperty_get_transp(p);
    // An event without TRANSP keeps the default, false.
    data.transparent = transp == ICAL_TRANSP_TRANSPARENT || transp == ICAL_TRANSP_TRANSPARENTNOCONFLICT;
  }
  for (auto* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); p;
       p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY))
    data.attendees.push_back(participantOf(p));
  return data;
}

}  // namespace

TodoData todoOf(icalcomponent* calendar, icalcomponent* todo) {
  TodoData data;
  if (auto* p = icalcomponent_get_first_property(todo, ICAL_SUMMARY_PROPERTY))
    data.summary = text(icalproperty_get_summary(p)).value_or("");
  if (auto* p = icalcomponent_get_first_property(todo, ICAL_DESCRIPTION_PROPERTY))
    data.description = text(icalproperty_get_description(p));
  if (auto* p = icalcomponent_get_first_property(todo, ICAL_PRIORITY_PROPERTY)) data.priority = icalproperty_get_priority(p);
  if (auto* p = icalcomponent_get_first_property(todo, ICAL_URL_PROPERTY)) data.url = text(icalproperty_get_url(p));
  if (auto* p = icalcomponent_get_first_property(todo, ICAL_STATUS_PROPERTY))
    data.completed = icalproperty_get_status(p) == ICAL_STATUS_COMPLETED;
  data.completedAt = timeProperty(calendar, todo, ICAL_COMPLETED_PROPERTY);
  if (data.completedAt) data.completed = true;
  if (auto due = timeProperty(calendar, todo, ICAL_DUE_PROPERTY)) {
    const icaltimetype& t = due->time;
    // The due date stays as written, wall clock plus zone name, and is not turned into an instant.
    // 15:00 with TZID=Europe/Berlin gives hour 15 and "Europe/Berlin", even if zoneOf knows no
    // such zone.
    platform::DueDate date{t.year, t.month, t.day};
    if (!t.is_date) {
      date.hasTime = true;
      date.hour = t.hour;
      date.minute = t.minute;
      date.second = t.second;
      if (icaltime_is_utc(t)) {
        date.timeZone = "UTC";
      } else if (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY)) {
        if (icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER))
          date.timeZone = text(icalparameter_get_tzid(tzid)).value_or("");
      }
    }
    data.due = date;
  }
  int index = 0;
  for (auto* alarm = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT); alarm;
       alarm = icalcomponent_get_next_component(todo, ICAL_VALARM_COMPONENT), ++index) {
    platform::ReminderAlarm entry;
    entry.storedIndex = index;
    if (auto* p = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY)) {
      icaltriggertype trigger = icalproperty_get_trigger(p);
      // A relative trigger such as -PT15M has a null time, so its alarm is listed without an
      // absolute date.
      if (!icaltime_is_null_time(trigger.time)) entry.absoluteDate = instantOf({trigger.time, nullptr});
    }
    data.alarms.push_back(entry);
  }
  return data;
}

std::recursive_mutex& icalLock() {
  // Created on first use, which C++ makes thread-safe, and shared by the whole process.
  static std::recursive_mutex lock;
  return lock;
}

CalendarTime instantOf(const IcalTime& value) {
  const icaltimetype& t = value.time;
  // Dates must go first: they have no zone, and local midnight is what they mean here.
  if (t.is_date) return localTime(t.year, t.month, t.day);
  if (icaltime_is_utc(t)) {
    icaltimetype utc = t;
    // The value already is UTC, so it is counted as plain clock time with no zone attached.
    utc.zone = nullptr;
    return CalendarTime(std::chrono::seconds(icaltime_as_timet(utc)));
  }
  // 15:00 on 17 April 2026 in Europe/Berlin, two hours ahead of UTC, becomes 13:00 UTC.
  if (value.zone) return CalendarTime(std::chrono::seconds(icaltime_as_timet_with_zone(t, value.zone)));
  return localTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

Result<ParsedItem> parseItem(std::string_view fileText) {
  if (!endsWithCalendarEnd(fileText)) return Error{"the file ends before its END:VCALENDAR line"};
  // libical needs a null-terminated string, which a string_view does not promise.
  std::string copy(fileText);
  std::shared_ptr<icalcomponent> calendar(icalparser_parse_string(copy.c_str()), ComponentFree{});
  if (!calendar || icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT)
    return Error{"libical cannot parse it as a calendar"};

  ParsedItem item;
  // The zone pointers in the events may belong to this tree, so it must live as long as they do.
  item.calendar = calendar;
  icalcomponent* first = icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT);
  icalcomponent_kind kind = ICAL_VEVENT_COMPONENT;
  if (!first) {
    first = icalcomponent_get_first_component(calendar.get(), ICAL_VTODO_COMPONENT);
    kind = ICAL_VTODO_COMPONENT;
    item.kind = ParsedItem::Kind::todo;
  }
  if (!first) return Error{"it holds no VEVENT or VTODO"};
  const char* uid = icalcomponent_get_uid(first);
  if (!uid || !*uid) return Error{"its item has no UID"};
  item.uid = uid;
  if (kind == ICAL_VTODO_COMPONENT) {
    item.todo = todoOf(calendar.get(), first);
    return item;
  }

  // Goes on from the walk that found `first`, whose position libical keeps in the calendar.
  for (auto* event = first; event; event = icalcomponent_get_next_component(calendar.get(), ICAL_VEVENT_COMPONENT)) {
    auto start = timeProperty(calendar.get(), event, ICAL_DTSTART_PROPERTY);
    // One event without a usable start rejects the whole file, including events already converted.
    if (!start) return Error{"its event has no DTSTART"};
    item.events.push_back(eventOf(calendar.get(), event, *start));
  }
  return item;
}

}  // namespace vexa::calendar
