/*
 * Turns a reminder into iCalendar text by editing a libical tree rather than building the text
 * anew. Stored text is parsed, or a fresh VCALENDAR with one VTODO is made; the reminder is then
 * compared with what the VTODO held, and differing properties are replaced in place, so untouched
 * ones survive. Alarms and the time stamps follow, and the tree is written out last. The calendar
 * handle owns the whole tree, while the VTODO and the other parts are plain pointers into it.
 */
#include "calendar/todo_writer.h"

#include "calendar/ical_item.h"

namespace vexa::calendar {
namespace {

using platform::CalendarTime;

struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// Rounds down to whole seconds, before 1970 too: -0.5 s becomes -1, where a cast would give 0.
icaltimetype utcTime(CalendarTime time) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  return icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0, icaltimezone_get_utc_timezone());
}

void removeAll(icalcomponent* todo, icalproperty_kind kind) {
  // Removal only detaches a property, so it is freed here, and the search starts over rather than
  // continuing from a removed one.
  while (icalproperty* p = icalcomponent_get_first_property(todo, kind)) {
    icalcomponent_remove_property(todo, p);
    icalproperty_free(p);
  }
}

void replace(icalcomponent* todo, icalproperty_kind kind, icalproperty* property) {
  // A null property means plain removal; duplicates from the stored file go as well.
  removeAll(todo, kind);
  if (property) icalcomponent_add_property(todo, property);
}

// The zone's definition, once, under the plain name that DUE's TZID uses.
void addTimeZone(icalcomponent* calendar, icaltimezone* zone, const std::string& name) {
  for (auto* c = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT); c;
       c = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
    icalproperty* tzid = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY);
    if (tzid && name == icalproperty_get_tzid(tzid)) return;
  }
  // The built-in zone belongs to libical, so a clone is renamed and handed to the calendar.
  icalcomponent* definition = icalcomponent_new_clone(icaltimezone_get_component(zone));
  replace(definition, ICAL_TZID_PROPERTY, icalproperty_new_tzid(name.c_str()));
  icalcomponent_add_component(calendar, definition);
}

void writeDue(icalcomponent* calendar, icalcomponent* todo, const platform::DueDate& due) {
  removeAll(todo, ICAL_DUE_PROPERTY);
  icaltimetype t = icaltime_null_time();
  t.year = due.year;
  t.month = due.month;
  t.day = due.day;
  if (!due.hasTime) {
    t.is_date = 1;
    icalcomponent_add_property(todo, icalproperty_new_due(t));
    return;
  }
  t.hour = due.hour;
  t.minute = due.minute;
  t.second = due.second;
  icaltimezone* zone = nullptr;
  // UTC needs no TZID or definition, since the zone in the value makes libical write a trailing Z.
  // With an empty name the time stays floating, the same clock reading in every zone.
  if (due.timeZone == "UTC") {
    t.zone = icaltimezone_get_utc_timezone();
  } else if (!due.timeZone.empty()) {
    zone = icaltimezone_get_builtin_timezone(due.timeZone.c_str());
  }
  icalproperty* property = icalproperty_new_due(t);
  if (zone) {
    icalproperty_add_parameter(property, icalparameter_new_tzid(due.timeZone.c_str()));
    addTimeZone(calendar, zone, due.timeZone);
  }
  icalcomponent_add_property(todo, property);
}

void writeAlarms(icalcomponent* todo, const platform::Reminder& reminder) {
  // Collected before anything is removed, so that index i keeps meaning the i-th VALARM of the
  // stored file. With three stored and a reminder naming 0 and 2, only alarm 1 is removed.
  std::vector<icalcomponent*> stored;
  for (auto* c = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT); c;
       c = icalcomponent_get_next_component(todo, ICAL_VALARM_COMPONENT))
    stored.push_back(c);
  for (int i = 0; i < static_cast<int>(stored.size()); ++i) {
    bool kept = std::any_of(reminder.alarms.begin(), reminder.alarms.end(),
                            [i](const platform::ReminderAlarm& a) { return a.storedIndex == i; });
    if (kept) continue;
    icalcomponent_remove_component(todo, stored[i]);
    icalcomponent_free(stored[i]);
  }
  for (const auto& alarm : reminder.alarms) {
    // Kept alarms are already in the tree, unchanged; even their description stays when the title
    // changes.
    if (alarm.storedIndex >= 0 || !alarm.absoluteDate) continue;
    icalcomponent* valarm = icalcomponent_new(ICAL_VALARM_COMPONENT);
    icalcomponent_add_property(valarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    icaltriggertype trigger{};
    trigger.time = utcTime(*alarm.absoluteDate);
    trigger.duration = icaldurationtype_null_duration();
    icalcomponent_add_property(valarm, icalproperty_new_trigger(trigger));
    icalcomponent_add_property(valarm, icalproperty_new_description(reminder.title.c_str()));
    icalcomponent_add_component(todo, valarm);
  }
}

}  // namespace

Result<std::string> writeTodo(const std::optional<std::string>& existing, const platform::Reminder& reminder,
                              CalendarTime now) {
  Component calendar;
  icalcomponent* todo = nullptr;
  TodoData before;
  if (existing) {
    calendar.reset(icalparser_parse_string(existing->c_str()));
    if (!calendar) return Error{"the stored item cannot be read"};
    todo = icalcomponent_get_first_component(calendar.get(), ICAL_VTODO_COMPONENT);
    if (!todo) return Error{"the stored item holds no VTODO"};
    before = todoOf(calendar.get(), todo);
  } else {
    calendar.reset(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//Vexa//Reminders//EN"));
    todo = icalcomponent_new(ICAL_VTODO_COMPONENT);
    icalcomponent_add_property(todo, icalproperty_new_uid(reminder.id.c_str()));
    icalcomponent_add_property(todo, icalproperty_new_created(utcTime(now)));
    icalcomponent_add_component(calendar.get(), todo);
    before.summary.assign(1, '\x01');  // differs from every title, so SUMMARY is written
  }

  if (before.summary != reminder.title)
    replace(todo, ICAL_SUMMARY_PROPERTY, icalproperty_new_summary(reminder.title.c_str()));
  std::string notes = reminder.notes.value_or("");
  // Missing and empty notes count as equal; clearing the notes removes the property instead of
  // storing an empty one.
  if (before.description.value_or("") != notes)
    replace(todo, ICAL_DESCRIPTION_PROPERTY, notes.empty() ? nullptr : icalproperty_new_description(notes.c_str()));
  // Zero is iCalendar's undefined priority, expressed by leaving the property out.
  if (before.priority != reminder.priority)
    replace(todo, ICAL_PRIORITY_PROPERTY,
            reminder.priority == 0 ? nullptr : icalproperty_new_priority(static_cast<int>(reminder.priority)));
  if (before.url != reminder.url)
    replace(todo, ICAL_URL_PROPERTY, reminder.url ? icalproperty_new_url(reminder.url->c_str()) : nullptr);
  // A stored completion that has its time is left alone; one without a time gets it here, from the
  // reminder or else from now. When neither side is completed, STATUS keeps its stored value, such
  // as IN-PROCESS.
  if (reminder.completed && (!before.completed || !before.completedAt)) {
    replace(todo, ICAL_STATUS_PROPERTY, icalproperty_new_status(ICAL_STATUS_COMPLETED));
    replace(todo, ICAL_COMPLETED_PROPERTY, icalproperty_new_completed(utcTime(reminder.completionDate.value_or(now))));
  } else if (!reminder.completed && before.completed) {
    removeAll(todo, ICAL_COMPLETED_PROPERTY);
    replace(todo, ICAL_STATUS_PROPERTY, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
  }
  if (before.due != reminder.due) {
    if (reminder.due)
      writeDue(calendar.get(), todo, *reminder.due);
    else
      removeAll(todo, ICAL_DUE_PROPERTY);
  }
  writeAlarms(todo, reminder);
  // Stamped on every call, even when nothing above changed.
  replace(todo, ICAL_DTSTAMP_PROPERTY, icalproperty_new_dtstamp(utcTime(now)));
  replace(todo, ICAL_LASTMODIFIED_PROPERTY, icalproperty_new_lastmodified(utcTime(now)));

  // The _r variant hands its buffer to the caller, who must return it through libical's own free.
  char* text = icalcomponent_as_ical_string_r(calendar.get());
  if (!text) return Error{"libical cannot write the item"};
  std::string out(text);
  icalmemory_free_buffer(text);
  return out;
}

}  // namespace vexa::calendar
