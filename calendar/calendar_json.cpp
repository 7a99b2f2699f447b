/*
 * Turns the platform's calendars, events, attendees and reminders into the JSON that the tool
 * returns. Numeric codes become names through lookup tables, and times go through writeDate.
 * Optional details are left out when absent instead of being written as null, so a reader has to
 * test for the key.
 */
#include "calendar/calendar_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "calendar/date_texts.h"
#include "calendar/due_dates.h"

namespace vexa::calendar {
namespace {

// A code's position in the table is its meaning, so entries can't be reordered or removed. `first`
// is the code of the first entry. Codes outside the table and null entries both give "unknown".
std::string nameAt(const std::vector<const char*>& names, int value, int first = 0) {
  int index = value - first;
  return index >= 0 && index < static_cast<int>(names.size()) && names[index] ? names[index] : "unknown";
}

}  // namespace

std::string calendarTypeName(int type) {
  return nameAt({"local", "caldav", "exchange", "subscription", "birthday"}, type);
}

std::string sourceTypeName(int type) {
  // Not the order of calendarTypeName: here 1 is exchange and 2 is caldav.
  return nameAt({"local", "exchange", "caldav", "mobileme", "subscribed", "birthdays"}, type);
}

std::string availabilityName(int availability) {
  // The codes begin at -1, so -1 lands on index 0, "not_supported", and 0 on index 1, "busy".
  return nameAt({"not_supported", "busy", "free", "tentative", "unavailable"}, availability, -1);
}

std::string participantRoleName(int role) {
  // The null entry holds the place of code 0, which has no name, and keeps "required" at 1.
  return nameAt({nullptr, "required", "optional", "chair", "non_participant"}, role);
}

std::string participantStatusName(int status) {
  return nameAt({nullptr, "pending", "accepted", "declined", "tentative", "delegated", "completed", "in_process"},
                status);
}

std::string participantTypeName(int type) { return nameAt({nullptr, "person", "room", "resource", "group"}, type); }

std::string colorHex(const std::vector<double>& components) {
  // Two components, such as {0.5, 1.0}, are not enough for a color. Anything after the third is
  // ignored.
  if (components.size() < 3) return "";
  // Out-of-range components are clamped; the small allowance keeps 127/255
  // from truncating to 126 after the division it came through.
  auto channel = [](double c) { return static_cast<int>(std::trunc(std::clamp(c, 0.0, 1.0) * 255.0 + 1e-9)); };
  // Exactly room for "#", six hex digits and the terminating null; the clamp in `channel` keeps
  // each part to two digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", channel(components[0]), channel(components[1]),
                channel(components[2]));
  return text;
}

json calendarJSON(const platform::CalendarInfo& calendar) {
  return {{"id", calendar.id},
          {"name", calendar.title},
          {"color_hex", colorHex(calendar.color)},
          {"type", calendarTypeName(calendar.type)},
          {"source_name", calendar.sourceTitle},
          {"source_type", sourceTypeName(calendar.sourceType)},
          {"allows_modify", calendar.allowsModify}};
}

json attendeeJSON(const platform::Participant& participant) {
  json attendee = {{"role", participantRoleName(participant.role)},
                   {"status", participantStatusName(participant.status)},
                   {"type", participantTypeName(participant.type)},
                   {"is_current_user", participant.isCurrentUser},
                   {"url", participant.url}};
  // Only presence counts here: an empty name is still written, while empty locations and notes are
  // dropped.
  if (participant.name) attendee["name"] = *participant.name;
  return attendee;
}

json eventJSON(const platform::CalendarEvent& event) {
  json out = {{"id", event.id},
              {"title", event.title},
              {"start", writeDate(event.start)},
              {"end", writeDate(event.end)},
              {"all_day", event.allDay},
              {"calendar_id", event.calendarId},
              {"calendar_name", event.calendarTitle},
              {"recurring", event.recurring},
              {"availability", availabilityName(event.availability)}};
  if (event.location && !event.location->empty()) out["location"] = *event.location;
  if (event.notes && !event.notes->empty()) out["notes"] = *event.notes;
  if (event.url) out["url"] = *event.url;
  // An event without attendees gets no key at all rather than an empty list.
  if (!event.attendees.empty()) {
    json attendees = json::array();
    for (const auto& participant : event.attendees) attendees.push_back(attendeeJSON(participant));
    out["attendees"] = std::move(attendees);
  }
  return out;
}

json reminderJSON(const platform::Reminder& reminder) {
  json out = {{"id", reminder.id},
              {"title", reminder.title},
              {"completed", reminder.completed},
              {"priority", reminder.priority},
              {"list_id", reminder.listId},
              {"list_name", reminder.listTitle}};
  // "due" needs both a due date and a moment that dueMoment can make of it; otherwise the reminder
  // is returned without one.
  if (reminder.due)
    if (auto moment = dueMoment(*reminder.due)) out["due"] = writeDate(*moment);
  // Follows the completion date alone, not the `completed` flag, so either can appear without the
  // other.
  if (reminder.completionDate) out["completed_at"] = writeDate(*reminder.completionDate);
  if (reminder.notes && !reminder.notes->empty()) out["notes"] = *reminder.notes;
  if (reminder.url) out["url"] = *reminder.url;
  return out;
}

}  // namespace vexa::calendar
