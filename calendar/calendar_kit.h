#pragma once
// The one front end of the user's calendars and reminders: access to the
// event store, the "calendar" tool's actions and the "reminders" tool's.
// Every action answers one dictionary; a failure is {"error": ...} or, for
// missing access, the access object.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "base/json.h"
#include "platform/calendar_store.h"

namespace vexa::calendar {

using platform::EntityType;

class CalendarKit {
 public:
  struct Options {
    // How long a request for access may keep a tool call waiting.
    std::chrono::milliseconds accessWait{std::chrono::seconds(60)};
    // How long a reminder search may take before the call gives up.
    std::chrono::milliseconds fetchWait{std::chrono::seconds(15)};
  };

  explicit CalendarKit(Options options);
  CalendarKit() : CalendarKit(Options{}) {}

  // Whether the type may be read now; may ask for access and wait for it.
  bool ensureAccess(EntityType type);
  std::string statusName(EntityType type);
  json accessError(EntityType type);
  // {"events": <status>, "reminders": <status>}; never asks.
  json authStatus();

  static int eventsAuthorizationStatus();
  static int remindersAuthorizationStatus();
  // Ask for access without waiting; the completion runs on the main queue.
  static void requestEventsAccess(std::function<void(bool granted)> completion);
  static void requestRemindersAccess(std::function<void(bool granted)> completion);
  // Where the user grants access: the store folder as a file URL.
  static std::string calendarsSettingsURL();
  static std::string remindersSettingsURL();

  json listCalendars();
  json listEvents(const json& arguments);
  json findFreeSlots(const json& arguments);

  json listLists();
  json listReminders(const json& arguments);
  json createReminder(const json& arguments);
  json updateReminder(const json& arguments);
  json deleteReminder(const json& arguments);

 private:
  bool requestAndWait(platform::CalendarStore& store, EntityType type);

  Options options_;
  // Set once, by the one call that asks to upgrade write-only access.
  std::atomic<bool> attemptedEventsUpgrade_{false};
  std::atomic<bool> attemptedRemindersUpgrade_{false};
};

}  // namespace vexa::calendar
