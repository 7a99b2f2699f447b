#pragma once
// The user's calendars and reminder lists: the event store that the
// "calendar" and "reminders" tools read (and, for reminders, write). On Linux
// it is a vdir folder tree of iCalendar files; tests use a fake.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vexa::platform {

// An absolute point in time; nothing keeps a time zone with it.
using CalendarTime = std::chrono::sys_time<std::chrono::microseconds>;

enum class EntityType { events = 0, reminders = 1 };

// The values of the platform's authorization table; a store may report a
// value outside it, which callers name "unknown".
enum class AuthorizationStatus : int {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  fullAccess = 3,
  writeOnly = 4,
};

struct CalendarInfo {
  std::string id;
  std::string title;
  std::vector<double> color;  // components, red, green, blue and maybe alpha, 0 to 1; empty: none
  int type = 0;               // 0 local, 1 caldav, 2 exchange, 3 subscription, 4 birthday
  std::string sourceTitle;
  int sourceType = 0;  // 0 local, 1 exchange, 2 caldav, 3 mobileme, 4 subscribed, 5 birthdays
  bool allowsModify = false;
};

struct Participant {
  int role = 0;    // 1 required, 2 optional, 3 chair, 4 non-participant
  int status = 0;  // 1 pending, 2 accepted, 3 declined, 4 tentative, 5 delegated, 6 completed, 7 in process
  int type = 0;    // 1 person, 2 room, 3 resource, 4 group
  bool isCurrentUser = false;
  std::optional<std::string> name;
  std::string url;
};

// One occurrence of an event.
struct CalendarEvent {
  std::string id;
  std::string title;
  CalendarTime start;
  CalendarTime end;
  bool allDay = false;
  std::string calendarId;
  std::string calendarTitle;
  bool recurring = false;
  int availability = 0;  // -1 not supported, 0 busy, 1 free, 2 tentative, 3 unavailable
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  std::vector<Participant> attendees;
};

// A due date as the store keeps it: a day, or a day and a time of day in a
// zone (an IANA name; empty: the current zone).
struct DueDate {
  int year = 0, month = 0, day = 0;
  bool hasTime = false;
  int hour = 0, minute = 0, second = 0;
  std::string timeZone{};

  bool operator==(const DueDate&) const = default;
};

struct ReminderAlarm {
  std::optional<CalendarTime> absoluteDate;  // none: an alarm of another kind
  int storedIndex = -1;                      // its place among the stored alarms; -1 for a new one
};

// A reminder as a plain value: edits change the copy and reach the store only
// through saveReminder.
struct Reminder {
  std::string id;  // the store's identifier, set on a new reminder too
  std::string title;
  std::optional<std::string> notes;
  std::int64_t priority = 0;  // 0 none, 1 high, 5 medium, 9 low
  std::optional<std::string> url;
  bool completed = false;
  std::optional<CalendarTime> completionDate;
  std::optional<DueDate> due;
  std::vector<ReminderAlarm> alarms;
  std::string listId;
  std::string listTitle;
};

// The three searches of reminders; the bounds of a window may each be open.
struct ReminderQuery {
  enum class Kind { all, incompleteDueIn, completedIn };
  Kind kind = Kind::all;
  std::optional<std::vector<std::string>> listIds;  // none: every list
  std::optional<CalendarTime> start;
  std::optional<CalendarTime> end;
};

class CalendarStore {
 public:
  virtual ~CalendarStore() = default;

  // Read fresh on every call; never prompts.
  virtual AuthorizationStatus authorizationStatus(EntityType type) = 0;
  // Asks for full access and returns at once; `completion` runs once, on a
  // thread other than the caller's, possibly much later, possibly never.
  virtual void requestFullAccess(EntityType type, std::function<void(bool granted)> completion) = 0;
  // Where the user grants or withdraws access: the store's folder.
  virtual std::filesystem::path location() = 0;

  // Every calendar of the type, in the store's order.
  virtual std::vector<CalendarInfo> calendars(EntityType type) = 0;
  // Every occurrence that overlaps [from, to) in the given calendars (all
  // event calendars when the list is empty), in the store's order. A range of
  // zero length holds none.
  virtual std::vector<CalendarEvent> events(CalendarTime from, CalendarTime to,
                                            const std::vector<std::string>& calendarIds) = 0;

  // The list new reminders go to when none is named, if there is one.
  virtual std::optional<CalendarInfo> defaultReminderList() = 0;
  // Runs the search and calls `completion` once, on another thread, with what
  // it found; a store may be late or never call.
  virtual void fetchReminders(const ReminderQuery& query,
                              std::function<void(std::vector<Reminder>)> completion) = 0;
  enum class ItemKind { none, event, reminder };
  // What the identifier names: nothing, an event, or a reminder (then given).
  virtual ItemKind findItem(const std::string& id, Reminder* reminder) = 0;
  // A new reminder with a fresh identifier, not yet stored.
  virtual Reminder newReminder() = 0;
  // Stores the reminder in its list (listId), replacing what the store held
  // under its identifier; on success the reminder is updated to what was
  // stored. The error is the store's description.
  virtual Result<void> saveReminder(Reminder& reminder) = 0;
  virtual Result<void> removeReminder(const Reminder& reminder) = 0;
};

}  // namespace vexa::platform
