// The reminder side of the vdir store: to-dos as VTODO files in the task
// collections, read through the item cache and written whole and atomically.
#include <sys/stat.h>
#include <unistd.h>

#include "base/concurrent_pool.h"
#include "base/crypto.h"
#include "base/file_util.h"
#include "calendar/due_dates.h"
#include "calendar/todo_writer.h"
#include "calendar/vdir_calendar_store.h"

namespace vexa::calendar {
namespace {

namespace fs = std::filesystem;
using platform::CalendarTime;
using platform::Reminder;
using platform::ReminderQuery;

// Cuts the clock's reading to the microseconds that CalendarTime counts in.
CalendarTime now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

// Builds the platform's view of a parsed to-do. It takes the ical lock itself, and only around the
// conversion of the completion time, so saveReminder lets go of that lock before calling it.
Reminder reminderOf(const Collection& collection, const ParsedItem& item) {
  const TodoData& todo = item.todo;
  Reminder reminder;
  reminder.id = item.uid;
  reminder.title = todo.summary;
  reminder.notes = todo.description;
  reminder.priority = todo.priority;
  reminder.url = todo.url;
  reminder.completed = todo.completed;
  if (todo.completedAt) {
    std::lock_guard lock(icalLock());
    reminder.completionDate = instantOf(*todo.completedAt);
  }
  reminder.due = todo.due;
  reminder.alarms = todo.alarms;
  reminder.listId = collection.info.id;
  reminder.listTitle = collection.info.title;
  return reminder;
}

// Both bounds are inclusive, and either may be missing. Without bounds everything passes, even a
// missing moment; with at least one bound a missing moment fails. For a range of 10:00 to 12:00,
// exactly 12:00 is inside.
bool within(const std::optional<CalendarTime>& moment, const ReminderQuery& query) {
  if (!query.start && !query.end) return true;
  return moment && (!query.start || *moment >= *query.start) && (!query.end || *moment <= *query.end);
}

bool matches(const Reminder& reminder, const ReminderQuery& query) {
  switch (query.kind) {
    case ReminderQuery::Kind::all:
      return true;
    case ReminderQuery::Kind::incompleteDueIn:
      // An open reminder without a due date therefore appears only when the query has no bounds.
      return !reminder.completed && within(reminder.due ? dueMoment(*reminder.due) : std::nullopt, query);
    case ReminderQuery::Kind::completedIn:
      return reminder.completed && within(reminder.completionDate, query);
  }
  return false;
}

// The found item of an identifier and the collection that holds it.
struct Located {
  // Both pointers lead into the vector given to locate, so that vector must outlive this value.
  // They are set together or both stay null.
  const Collection* collection = nullptr;
  const StoredItem* stored = nullptr;
};

// Looks through every collection, events included, and returns the first item with this uid.
// Callers check the kind themselves, which lets them tell a wrong kind from an unknown identifier.
Located locate(const std::vector<Collection>& collections, const std::string& id) {
  for (const auto& collection : collections)
    for (const auto& stored : collection.items)
      if (stored.item->uid == id) return {&collection, &stored};
  return {};
}

// Keeps the permission bits and drops the file type: 0100644 becomes 0644. If stat fails, the
// answer is 0600, readable and writable by the owner alone.
mode_t modeOf(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0600;
}

}  // namespace

// The default is the collection whose id is exactly "reminders", and only if it holds tasks; no
// other list steps in for it.
std::optional<platform::CalendarInfo> VdirCalendarStore::defaultReminderList() {
  for (const auto& collection : collections())
    if (collection.info.id == "reminders" && collection.holdsTasks) return collection.info;
  return std::nullopt;
}

// Gathers the matches on the calling thread and hands only the completion to the concurrent pool.
// The result is moved into the task, so nothing there refers to the collections read here.
void VdirCalendarStore::fetchReminders(const ReminderQuery& query, std::function<void(std::vector<Reminder>)> completion) {
  std::vector<Reminder> found;
  for (const auto& collection : collections()) {
    if (!collection.holdsTasks) continue;
    // No listIds means every task collection, while a present but empty list matches none.
    if (query.listIds && std::find(query.listIds->begin(), query.listIds->end(), collection.info.id) == query.listIds->end())
      continue;
    for (const auto& stored : collection.items) {
      if (stored.item->kind != ParsedItem::Kind::todo) continue;
      Reminder reminder = reminderOf(collection, *stored.item);
      if (matches(reminder, query)) found.push_back(std::move(reminder));
    }
  }
  base::postConcurrent(base::Priority::utility,
                       [completion = std::move(completion), found = std::move(found)]() mutable { completion(std::move(found)); });
}

// Tells what an identifier stands for. The reminder is filled in only for a to-do; for an event or
// an unknown id it stays as it was, and the pointer may be null.
platform::CalendarStore::ItemKind VdirCalendarStore::findItem(const std::string& id, Reminder* reminder) {
  // Kept in a local because found points into it.
  auto all = collections();
  Located found = locate(all, id);
  if (!found.stored) return ItemKind::none;
  if (found.stored->item->kind == ParsedItem::Kind::event) return ItemKind::event;
  if (reminder) *reminder = reminderOf(*found.collection, *found.stored->item);
  return ItemKind::reminder;
}

// Writes nothing: the fresh id becomes a file only once saveReminder is called with a listId that
// names a task collection.
Reminder VdirCalendarStore::newReminder() {
  Reminder reminder;
  reminder.id = base::uuidString();
  return reminder;
}

// Creates, updates or moves a reminder, depending on where its id is found now. All checks come
// before the first write, and on success the caller's reminder is replaced by what was read back
// from the file.
Result<void> VdirCalendarStore::saveReminder(Reminder& reminder) {
  // Other programs read these files too, and PRIORITY holds 0 to 9 only.
  if (reminder.priority < 0 || reminder.priority > 9) return Error{"priority must be between 0 and 9"};
  // Held from the lookup to the end, so that another save or removal on this store cannot change
  // the files between finding an item and writing it.
  std::lock_guard writing(writeLock_);
  auto all = collections();
  const Collection* target = nullptr;
  for (const auto& collection : all)
    if (collection.holdsTasks && collection.info.id == reminder.listId) target = &collection;
  if (!target) return Error{"no reminder list " + reminder.listId};
  // Searches all collections rather than the target alone: a reminder whose listId has changed is
  // still in its old folder, and that is how a move is noticed.
  Located current = locate(all, reminder.id);
  if (current.stored && current.stored->item->kind != ParsedItem::Kind::todo) return Error{"the item is not a reminder"};

  std::optional<std::string> text;
  fs::path destination = target->folder / (reminder.id + ".ics");
  mode_t mode = 0600;
  if (current.stored) {
    // The existing text goes to writeTodo along with the reminder; for a new reminder it stays
    // empty and the mode stays 0600.
    text = base::readFile(current.stored->file);
    if (!text) return Error{"cannot read " + current.stored->file.string()};
    mode = modeOf(current.stored->file);
    // Within the same list the item keeps its file, whose name need not be its uid. In a move the
    // name becomes the id plus ".ics" in the new folder.
    if (current.collection == target) destination = current.stored->file;
  }
  // A file of another item, or one that cannot be parsed, is never replaced.
  if (destination != (current.stored ? current.stored->file : fs::path()) && fs::exists(destination))
    return Error{destination.filename().string() + " already exists in " + target->info.id};

  // The ical lock covers only the composing of the text, not the file work after it.
  Result<std::string> written = [&] {
    std::lock_guard lock(icalLock());
    return writeTodo(text, reminder, now());
  }();
  if (!written) return Error{written.error()};
  if (auto stored = base::writeFileAtomically(destination, *written, mode); !stored) return stored;
  // The new file is in place before the old one goes: a crash leaves two, never none.
  if (current.stored && destination != current.stored->file && ::unlink(current.stored->file.c_str()) != 0)
    return Error{"cannot remove " + current.stored->file.string() + ": " + std::strerror(errno)};

  // Reading through the cache returns the fields as the file now expresses them, rather than as
  // the caller passed them.
  auto saved = cache_.item(destination);
  if (!saved) return Error{"the written item cannot be read back"};
  reminder = reminderOf(*target, *saved);
  return {};
}

// Only the id counts here; the listId of the argument is not consulted. An event with this id
// gives the same error as an unknown one.
Result<void> VdirCalendarStore::removeReminder(const Reminder& reminder) {
  std::lock_guard writing(writeLock_);
  auto all = collections();
  Located current = locate(all, reminder.id);
  if (!current.stored || current.stored->item->kind != ParsedItem::Kind::todo) return Error{"no reminder " + reminder.id};
  if (::unlink(current.stored->file.c_str()) != 0)
    return Error{"cannot remove " + current.stored->file.string() + ": " + std::strerror(errno)};
  return {};
}

}  // namespace vexa::calendar
