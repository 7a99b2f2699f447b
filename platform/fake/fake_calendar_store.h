#pragma once
// An event store in memory: any status per entity type, request answers
// scripted per type (one that never comes among them), and the calendars and
// occurrences a test puts in.
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/calendar_store.h"

namespace vexa::platform {

class FakeCalendarStore : public CalendarStore {
 public:
  enum class Answer { grant, deny, never };

  ~FakeCalendarStore() override;

  void setStatus(EntityType type, AuthorizationStatus status);
  // How the next requests for the type are answered; granting turns the
  // status into full access, denying into denied, as the user's choice would.
  void scriptAnswer(EntityType type, Answer answer);
  int requestCount(EntityType type);

  void addCalendar(EntityType type, CalendarInfo calendar);
  void addEvent(CalendarEvent event);

  void addReminder(Reminder reminder);
  void setDefaultList(std::optional<std::string> id);
  // A fetch that never calls its completion.
  void setFetchNeverAnswers(bool never);
  // Saves and removals fail with this description; empty: they succeed.
  void failSaves(std::string description);
  void failRemoves(std::string description);
  std::vector<Reminder> storedReminders();

  std::optional<CalendarInfo> defaultReminderList() override;
  void fetchReminders(const ReminderQuery& query, std::function<void(std::vector<Reminder>)> completion) override;
  ItemKind findItem(const std::string& id, Reminder* reminder) override;
  Reminder newReminder() override;
  Result<void> saveReminder(Reminder& reminder) override;
  Result<void> removeReminder(const Reminder& reminder) override;

  AuthorizationStatus authorizationStatus(EntityType type) override;
  void requestFullAccess(EntityType type, std::function<void(bool granted)> completion) override;
  std::filesystem::path location() override { return "/fake/calendars"; }
  std::vector<CalendarInfo> calendars(EntityType type) override;
  std::vector<CalendarEvent> events(CalendarTime from, CalendarTime to,
                                    const std::vector<std::string>& calendarIds) override;

 private:
  std::mutex mutex_;  // guards every field below
  std::map<EntityType, AuthorizationStatus> status_;
  std::map<EntityType, Answer> answers_;
  std::map<EntityType, int> requests_;
  std::map<EntityType, std::vector<CalendarInfo>> calendars_;
  std::vector<CalendarEvent> events_;
  std::vector<std::function<void(bool)>> unanswered_;
  std::vector<Reminder> reminders_;
  std::optional<std::string> defaultList_;
  bool fetchNeverAnswers_ = false;
  std::string saveFailure_, removeFailure_;
  int nextReminder_ = 0;
  std::vector<std::function<void(std::vector<Reminder>)>> unansweredFetches_;
  std::vector<std::thread> answering_;
};

}  // namespace vexa::platform
