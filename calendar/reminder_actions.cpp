// The "reminders" tool's actions: lists, the three searches, create, update
// and delete. An edit changes a copy of the reminder; only a successful save
// reaches the store.
#include <memory>
#include <variant>

#include "base/error_result.h"
#include "base/semaphore.h"
#include "base/text.h"
#include "calendar/calendar_json.h"
#include "calendar/calendar_kit.h"
#include "calendar/call_arguments.h"
#include "calendar/date_texts.h"
#include "calendar/due_dates.h"
#include "calendar/text_match.h"
#include "platform/platform.h"

namespace vexa::calendar {
namespace {

using platform::CalendarInfo;
using platform::Reminder;
using platform::ReminderQuery;

using base::error;

std::shared_ptr<platform::CalendarStore> store() { return platform::get<platform::CalendarStore>(); }

// Compares ids and never builds a path from one, so "../work" is just an unknown list.
std::optional<CalendarInfo> listWithId(platform::CalendarStore& events, const std::string& id) {
  for (auto& list : events.calendars(EntityType::reminders))
    if (list.id == id) return list;
  return std::nullopt;
}

// The lists named by "list_ids" (when not empty), else by "list_id", else
// none, which searches every list. Names that match no list are dropped.
std::optional<std::vector<std::string>> listsToSearch(const json& arguments, platform::CalendarStore& events) {
  auto ids = textListArgument(arguments, "list_ids");
  if (!ids || ids->empty()) {
    auto one = nonEmptyText(arguments, "list_id");
    if (!one) return std::nullopt;
    ids = std::vector<std::string>{*one};
  }
  std::vector<std::string> found;
  // Walking the store's lists drops unknown and repeated ids. An empty result is not the same as
  // none: ["nope"] searches no list at all, while no argument searches every list.
  for (const auto& list : events.calendars(EntityType::reminders))
    if (std::find(ids->begin(), ids->end(), list.id) != ids->end()) found.push_back(list.id);
  return found;
}

// Sets the due date and its one alarm; an update drops the alarms first.
std::optional<json> applyDue(Reminder& reminder, const std::string& text) {
  // Parsed before anything is changed, so a bad text leaves the reminder as it was.
  auto due = parseDueDate(text);
  if (!due) return error("invalid 'due' (ISO 8601 or YYYY-MM-DD)");
  reminder.due = *due;
  reminder.alarms.clear();
  if (due->hasTime)
    if (auto moment = dueMoment(*due)) reminder.alarms.push_back({*moment, -1});
  return std::nullopt;
}

// The reminder that "id" names, or the error for an id that is missing or
// names none (an event's id included).
std::variant<Reminder, json> reminderNamed(const json& arguments, platform::CalendarStore& events) {
  auto id = nonEmptyText(arguments, "id");
  if (!id) return error("missing 'id'");
  Reminder reminder;
  // findItem tells the kind and fills in the reminder. Testing for this one kind turns away events
  // and unknown ids with the same message.
  if (events.findItem(*id, &reminder) != platform::CalendarStore::ItemKind::reminder)
    return error("reminder not found: " + *id);
  return reminder;
}

// A value that is not a whole number, such as "high", counts as not given. The range is not
// checked here: 12 goes through, and the save is what fails.
std::optional<std::int64_t> priorityArgument(const json& arguments) {
  auto number = wholeNumberArgument(arguments, "priority");
  if (!number) return std::nullopt;
  return number->value;
}

}  // namespace

json CalendarKit::listLists() {
  if (!ensureAccess(EntityType::reminders)) return accessError(EntityType::reminders);
  json lists = json::array();
  for (const auto& list : store()->calendars(EntityType::reminders)) lists.push_back(calendarJSON(list));
  return {{"lists", lists}, {"count", lists.size()}};
}

json CalendarKit::listReminders(const json& arguments) {
  if (!ensureAccess(EntityType::reminders)) return accessError(EntityType::reminders);
  auto events = store();
  ReminderQuery query;
  query.listIds = listsToSearch(arguments, *events);
  // When given, "completed" lets the store apply the bounds: to the completion date for true, to
  // the due date for false. When absent, the store returns both sorts and the loop below applies
  // the bounds to the due date.
  auto completed = boolArgument(arguments, "completed");
  // A bound that cannot be read becomes no bound, not an error.
  auto after = parseRangeDate(argument(arguments, "due_after"));
  auto before = parseRangeDate(argument(arguments, "due_before"));
  if (completed) {
    query.kind = *completed ? ReminderQuery::Kind::completedIn : ReminderQuery::Kind::incompleteDueIn;
    query.start = after;
    query.end = before;
  }

  // Shared with the completion, which may come after the wait has ended.
  struct Fetched {
    std::mutex lock;
    std::vector<Reminder> reminders;  // guarded by lock
    base::Semaphore done;
  };
  // The completion holds its own reference, so one that arrives after a timeout still writes into
  // live memory.
  auto fetched = std::make_shared<Fetched>();
  events->fetchReminders(query, [fetched](std::vector<Reminder> found) {
    {
      std::lock_guard lock(fetched->lock);
      fetched->reminders = std::move(found);
    }
    // Signalled after the lock is released, so the woken thread does not have to wait for it.
    fetched->done.signal();
  });
  if (!fetched->done.wait(options_.fetchWait)) return error("reminder fetch timed out");

  // Both sides are lowercased, so "RECEIPTS" finds "receipts" in the notes. An empty query filters
  // nothing.
  std::string q = base::unicodeLower(textArgument(arguments, "query").value_or(""));
  bool dueWindow = !completed && (after || before);
  json reminders = json::array();
  std::lock_guard lock(fetched->lock);
  for (const auto& reminder : fetched->reminders) {
    if (!q.empty() && base::unicodeLower(reminder.title).find(q) == std::string::npos &&
        base::unicodeLower(reminder.notes.value_or("")).find(q) == std::string::npos)
      continue;
    if (dueWindow) {
      auto moment = reminder.due ? dueMoment(*reminder.due) : std::nullopt;
      // A reminder without a due moment fails any window. Both bounds are inclusive: with
      // due_before 2026-04-17, read as local midnight, a reminder due on that date stays and one
      // due at 15:00 that day goes.
      if (!moment || (after && *moment < *after) || (before && *moment > *before)) continue;
    }
    reminders.push_back(reminderJSON(reminder));
  }
  return {{"reminders", reminders}, {"count", reminders.size()}};
}

json CalendarKit::createReminder(const json& arguments) {
  if (!ensureAccess(EntityType::reminders)) return accessError(EntityType::reminders);
  auto title = nonEmptyText(arguments, "title");
  if (!title) return error("missing 'title'");
  auto events = store();
  std::optional<CalendarInfo> list;
  if (auto id = nonEmptyText(arguments, "list_id")) {
    list = listWithId(*events, *id);
    // A list that was asked for but does not exist is an error; the fallback below is only for
    // calls that name none.
    if (!list) return error("list_id not found: " + *id);
  } else {
    list = events->defaultReminderList();
    // Without a default list, the first one that allows changes is used.
    if (!list)
      for (auto& candidate : events->calendars(EntityType::reminders))
        if (candidate.allowsModify) {
          list = candidate;
          break;
        }
    if (!list) return error("no writable reminders list available");
  }

  Reminder reminder = events->newReminder();
  reminder.listId = list->id;
  reminder.listTitle = list->title;
  reminder.title = *title;
  if (auto notes = nonEmptyText(arguments, "notes")) reminder.notes = *notes;
  if (auto priority = priorityArgument(arguments)) reminder.priority = *priority;
  // An unusable URL is left out and the reminder is still created; updateReminder clears the
  // stored URL instead.
  if (auto url = textArgument(arguments, "url"); url && formsURL(*url)) reminder.url = *url;
  if (auto due = nonEmptyText(arguments, "due"))
    if (auto failed = applyDue(reminder, *due)) return *failed;

  if (auto saved = events->saveReminder(reminder); !saved) return error("save failed: " + saved.error());
  return {{"status", "created"}, {"reminder", reminderJSON(reminder)}};
}

json CalendarKit::updateReminder(const json& arguments) {
  if (!ensureAccess(EntityType::reminders)) return accessError(EntityType::reminders);
  auto events = store();
  auto named = reminderNamed(arguments, *events);
  if (auto* failed = std::get_if<json>(&named)) return *failed;
  Reminder reminder = std::get<Reminder>(std::move(named));

  // An empty text is a value here, so "" clears the title; only an argument that is absent or not
  // a text leaves the field alone.
  if (auto title = textArgument(arguments, "title")) reminder.title = *title;
  if (auto notes = textArgument(arguments, "notes")) reminder.notes = *notes;
  if (auto priority = priorityArgument(arguments)) reminder.priority = *priority;
  if (auto url = textArgument(arguments, "url")) {
    if (formsURL(*url))
      reminder.url = *url;
    else
      reminder.url.reset();
  }
  if (auto completed = boolArgument(arguments, "completed")) {
    // Only a real change drops the date: marking a completed reminder as completed again keeps the
    // day it was done.
    if (*completed != reminder.completed) reminder.completionDate.reset();
    reminder.completed = *completed;
  }
  // Unlike the texts above, an empty list_id counts as not given, since a reminder needs a list.
  if (auto listId = nonEmptyText(arguments, "list_id")) {
    auto list = listWithId(*events, *listId);
    if (!list) return error("list_id not found: " + *listId);
    reminder.listId = list->id;
    reminder.listTitle = list->title;
  }
  if (auto due = textArgument(arguments, "due")) {
    // Empty clears the due date together with its alarms, while null or a missing argument keeps
    // both.
    if (due->empty()) {
      reminder.due.reset();
      reminder.alarms.clear();
    } else if (auto failed = applyDue(reminder, *due)) {
      return *failed;
    }
  }

  if (auto saved = events->saveReminder(reminder); !saved) return error("save failed: " + saved.error());
  return {{"status", "updated"}, {"reminder", reminderJSON(reminder)}};
}

json CalendarKit::deleteReminder(const json& arguments) {
  if (!ensureAccess(EntityType::reminders)) return accessError(EntityType::reminders);
  auto events = store();
  auto named = reminderNamed(arguments, *events);
  if (auto* failed = std::get_if<json>(&named)) return *failed;
  const auto& reminder = std::get<Reminder>(named);
  if (auto removed = events->removeReminder(reminder); !removed) return error("remove failed: " + removed.error());
  // Reading the id again cannot come up empty, because reminderNamed has already returned an error
  // for that case.
  return {{"status", "deleted"}, {"id", *nonEmptyText(arguments, "id")}};
}

}  // namespace vexa::calendar
