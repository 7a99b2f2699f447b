/*
 * Binds the calendar and reminders actions to one shared CalendarKit. Each handler is registered
 * under a "tool.action" name and does no work of its own: it passes the call's arguments on as
 * they are, or ignores them where the kit's method takes none, and returns the kit's answer.
 */
#include "calendar/calendar_kit.h"
#include "tools/handler_families.h"

namespace vexa::tools {

// The handlers hold the kit by reference, so it must outlive the last call made through the
// registry.
void registerCalendarHandlers(HandlerRegistry& registry, calendar::CalendarKit& calendars) {
  registry.add("calendar.list_calendars", [&calendars](const Call&) { return calendars.listCalendars(); });
  registry.add("calendar.list_events", [&calendars](const Call& call) { return calendars.listEvents(call.arguments); });
  registry.add("calendar.find_free_slots",
               [&calendars](const Call& call) { return calendars.findFreeSlots(call.arguments); });
  registry.add("calendar.auth_status", [&calendars](const Call&) { return calendars.authStatus(); });
  // Both tools report the access of both entity types.
  registry.add("reminders.auth_status", [&calendars](const Call&) { return calendars.authStatus(); });

  registry.add("reminders.list_lists", [&calendars](const Call&) { return calendars.listLists(); });
  registry.add("reminders.list_reminders",
               [&calendars](const Call& call) { return calendars.listReminders(call.arguments); });
  registry.add("reminders.create_reminder",
               [&calendars](const Call& call) { return calendars.createReminder(call.arguments); });
  registry.add("reminders.update_reminder",
               [&calendars](const Call& call) { return calendars.updateReminder(call.arguments); });
  registry.add("reminders.delete_reminder",
               [&calendars](const Call& call) { return calendars.deleteReminder(call.arguments); });
}

}  // namespace vexa::tools
