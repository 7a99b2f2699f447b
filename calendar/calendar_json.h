#pragma once
// The dictionaries in which the two tools report calendars, events and their
// attendees, and the names of the store's numeric values.
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/calendar_store.h"

namespace vexa::calendar {

std::string calendarTypeName(int type);
std::string sourceTypeName(int type);
std::string availabilityName(int availability);
std::string participantRoleName(int role);
std::string participantStatusName(int status);
std::string participantTypeName(int type);

// "#RRGGBB" from the first three components; "" when there are fewer.
std::string colorHex(const std::vector<double>& components);

json calendarJSON(const platform::CalendarInfo& calendar);
json attendeeJSON(const platform::Participant& participant);
json eventJSON(const platform::CalendarEvent& event);
json reminderJSON(const platform::Reminder& reminder);

}  // namespace vexa::calendar
