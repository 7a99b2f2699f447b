#include "platform/fake/fake_calendar_store.h"

#include <algorithm>

namespace vexa::platform {

FakeCalendarStore::~FakeCalendarStore() {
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
  Answer answer = it == answers_.end() ? Answer::grant : it->second;
  if (answer == Answer::never) {
    unanswered_.push_back(std::move(completion));
    return;
  }
  bool granted = answer == Answer::grant;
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
    bool overlaps = event.start < to && (event.end > from || (event.start == event.end && event.start >= from));
    if (inCalendars && overlaps) found.push_back(event);
  }
  return found;
}

}  // namespace vexa::platform
