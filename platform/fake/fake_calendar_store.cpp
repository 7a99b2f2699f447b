/*
 * Keeps calendars, events and reminders in plain containers and answers the store's calls from
 * them, with outcomes a test sets up beforehand. Access requests and reminder fetches settle their
 * result under the mutex, then deliver it on a new thread, so a completion may call back into the
 * store. The methods take the non-recursive mutex themselves, so none may call another while
 * holding it.
 */
#include "platform/fake/fake_calendar_store.h"

#include <algorithm>

namespace vexa::platform {

FakeCalendarStore::~FakeCalendarStore() {
  // Waits for completions still running; the mutex is not held here, since one of them may need it
  // to finish.
  for (auto& thread : answering_) thread.join();
}

void FakeCalendarStore::setStatus(EntityType type, AuthorizationStatus status) {
  std::lock_guard lock(mutex_);
  status_[type] = status;
}

void FakeCalendarStore::scriptAnswer(EntityType type, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[type] = answer;
}

int FakeCalendarStore::requestCount(EntityType type) {
  std::lock_guard lock(mutex_);
  return requests_[type];
}

void FakeCalendarStore::addCalendar(EntityType type, CalendarInfo calendar) {
  std::lock_guard lock(mutex_);
  calendars_[type].push_back(std::move(calendar));
}

void FakeCalendarStore::addEvent(CalendarEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

AuthorizationStatus FakeCalendarStore::authorizationStatus(EntityType type) {
  std::lock_guard lock(mutex_);
  auto it = status_.find(type);
  return it == status_.end() ? AuthorizationStatus::notDetermined : it->second;
}

void FakeCalendarStore::requestFullAccess(EntityType type, std::function<void(bool)> completion) {
  std::lock_guard lock(mutex_);
  ++requests_[type];
  auto it = answers_.find(type);
  // Without a script the request is granted, whatever status was set before.
  Answer answer = it == answers_.end() ? Answer::grant : it->second;
  if (answer == Answer::never) {
    // The request has been counted, but the status stays as it was and the completion is kept
    // without being called.
    unanswered_.push_back(std::move(completion));
    return;
  }
  bool granted = answer == Answer::grant;
  // The status changes before the completion is started, so the outcome is already in place when
  // it runs.
  status_[type] = granted ? AuthorizationStatus::fullAccess : AuthorizationStatus::denied;
  answering_.emplace_back([completion = std::move(completion), granted] { completion(granted); });
}

std::vector<CalendarInfo> FakeCalendarStore::calendars(EntityType type) {
  std::lock_guard lock(mutex_);
  return calendars_[type];
}

std::vector<CalendarEvent> FakeCalendarStore::events(CalendarTime from, CalendarTime to,
                                                     const std::vector<std::string>& calendarIds) {
  std::lock_guard lock(mutex_);
  std::vector<CalendarEvent> found;
  if (from >= to) return found;
  for (const auto& event : events_) {
    bool inCalendars = calendarIds.empty() ||
                       std::find(calendarIds.begin(), calendarIds.end(), event.calendarId) != calendarIds.end();
    // The window includes from and excludes to. For 10 to 12, an event from 9 to 10 is out, 11 to
    // 13 is in and 12 to 13 is out. The second clause lets in a zero-length event at 10, which
    // does not end after from.
    bool overlaps = event.start < to && (event.end > from || (event.start == event.end && event.start >= from));
    if (inCalendars && overlaps) found.push_back(event);
  }
  return found;
}

void FakeCalendarStore::addReminder(Reminder reminder) {
  std::lock_guard lock(mutex_);
  reminders_.push_back(std::move(reminder));
}

void FakeCalendarStore::setDefaultList(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  defaultList_ = std::move(id);
}

void FakeCalendarStore::setFetchNeverAnswers(bool never) {
  std::lock_guard lock(mutex_);
  fetchNeverAnswers_ = never;
}

void FakeCalendarStore::failSaves(std::string description) {
  std::lock_guard lock(mutex_);
  saveFailure_ = std::move(description);
}

void FakeCalendarStore::failRemoves(std::string description) {
  std::lock_guard lock(mutex_);
  removeFailure_ = std::move(description);
}

std::vector<Reminder> FakeCalendarStore::storedReminders() {
  std::lock_guard lock(mutex_);
  return reminders_;
}

// An id that matches no reminder calendar gives no default, the same as none set.
std::optional<CalendarInfo> FakeCalendarStore::defaultReminderList() {
  std::lock_guard lock(mutex_);
  if (!defaultList_) return std::nullopt;
  for (const auto& list : calendars_[EntityType::reminders])
    if (list.id == *defaultList_) return list;
  return std::nullopt;
}

// The windows are the vdir store's to test; here a search only tells
// complete from incomplete.
void FakeCalendarStore::fetchReminders(const ReminderQuery& query, std::function<void(std::vector<Reminder>)> completion) {
  std::lock_guard lock(mutex_);
  if (fetchNeverAnswers_) {
    unansweredFetches_.push_back(std::move(completion));
    return;
  }
  std::vector<Reminder> found;
  for (const auto& reminder : reminders_) {
    // No listIds means every list, while an empty set of them matches none.
    bool inLists = !query.listIds ||
                   std::find(query.listIds->begin(), query.listIds->end(), reminder.listId) != query.listIds->end();
    // Unless all are wanted, completedIn must agree with the completed flag: for any other kind an
    // open reminder gives false == false and is kept.
    bool kind = query.kind == ReminderQuery::Kind::all ||
                (query.kind == ReminderQuery::Kind::completedIn) == reminder.completed;
    if (inLists && kind) found.push_back(reminder);
  }
  answering_.emplace_back([completion = std::move(completion), found = std::move(found)] { completion(found); });
}

// Reminders are searched first, so an id shared with an event reports the reminder. The output is
// written only when a reminder is found, and may be null.
CalendarStore::ItemKind FakeCalendarStore::findItem(const std::string& id, Reminder* reminder) {
  std::lock_guard lock(mutex_);
  for (const auto& stored : reminders_)
    if (stored.id == id) {
      if (reminder) *reminder = stored;
      return ItemKind::reminder;
    }
  for (const auto& event : events_)
    if (event.id == id) return ItemKind::event;
  return ItemKind::none;
}

Reminder FakeCalendarStore::newReminder() {
  std::lock_guard lock(mutex_);
  Reminder reminder;
  // Only the id is set, first fake-reminder-1; nothing is stored until saveReminder.
  reminder.id = "fake-reminder-" + std::to_string(++nextReminder_);
  return reminder;
}

Result<void> FakeCalendarStore::saveReminder(Reminder& reminder) {
  std::lock_guard lock(mutex_);
  // Checked before the search, so a failed save leaves the store unchanged.
  if (!saveFailure_.empty()) return Error{saveFailure_};
  for (auto& stored : reminders_)
    if (stored.id == reminder.id) {
      stored = reminder;
      return {};
    }
  reminders_.push_back(reminder);
  return {};
}

Result<void> FakeCalendarStore::removeReminder(const Reminder& reminder) {
  std::lock_guard lock(mutex_);
  if (!removeFailure_.empty()) return Error{removeFailure_};
  // Matches by id alone; removing an id that is not stored still succeeds.
  std::erase_if(reminders_, [&](const Reminder& stored) { return stored.id == reminder.id; });
  return {};
}

}  // namespace vexa::platform
