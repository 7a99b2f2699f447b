#include "calendar/calendar_kit.h"
#include "tools/handler_families.h"

namespace vexa::tools {

void registerCalendarHandlers(HandlerRegistry& registry) {
  using calendar::CalendarKit;
  registry.add("calendar.list_calendars", [](const Call&) { return CalendarKit::shared().listCalendars(); });
  registry.add("calendar.list_events", [](const Call& call) { return CalendarKit::shared().listEvents(call.arguments); });
  registry.add("calendar.find_free_slots",
               [](const Call& call) { return CalendarKit::shared().findFreeSlots(call.arguments); });
  registry.add("calendar.auth_status", [](const Call&) { return CalendarKit::shared().authStatus(); });
  // Both tools report the access of both entity types.
  registry.add("reminders.auth_status", [](const Call&) { return CalendarKit::shared().authStatus(); });

  registry.add("reminders.list_lists", [](const Call&) { return CalendarKit::shared().listLists(); });
  registry.add("reminders.list_reminders",
               [](const Call& call) { return CalendarKit::shared().listReminders(call.arguments); });
  registry.add("reminders.create_reminder",
               [](const Call& call) { return CalendarKit::shared().createReminder(call.arguments); });
  registry.add("reminders.update_reminder",
               [](const Call& call) { return CalendarKit::shared().updateReminder(call.arguments); });
  registry.add("reminders.delete_reminder",
               [](const Call& call) { return CalendarKit::shared().deleteReminder(call.arguments); });
}

}  // namespace vexa::tools
