#pragma once
// The event store over vdir folders, as khal, todoman and vdirsyncer keep
// them: each direct subfolder of the root is a collection (a calendar, a
// reminder list or both) with "displayname" and "color" files, each *.ics in
// it one item. The root is ~/.vexa/calendars unless vexa_calendars_dir in
// ~/.vexa/defaults.json names another folder. Ids that agents send are only
// looked up among the collections and items found, never joined into a path.
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "calendar/item_cache.h"
#include "platform/calendar_store.h"

namespace vexa::calendar {

struct StoredItem {
  std::filesystem::path file;
  std::shared_ptr<const ParsedItem> item;
};

struct Collection {
  std::filesystem::path folder;
  platform::CalendarInfo info;
  bool holdsEvents = false;
  bool holdsTasks = false;
  std::vector<StoredItem> items;  // readable items, by file name
};

class VdirCalendarStore : public platform::CalendarStore {
 public:
  static std::filesystem::path root();

  platform::AuthorizationStatus authorizationStatus(platform::EntityType type) override;
  void requestFullAccess(platform::EntityType type, std::function<void(bool granted)> completion) override;
  std::filesystem::path location() override { return root(); }
  std::vector<platform::CalendarInfo> calendars(platform::EntityType type) override;
  std::vector<platform::CalendarEvent> events(platform::CalendarTime from, platform::CalendarTime to,
                                              const std::vector<std::string>& calendarIds) override;

  std::optional<platform::CalendarInfo> defaultReminderList() override;
  void fetchReminders(const platform::ReminderQuery& query,
                      std::function<void(std::vector<platform::Reminder>)> completion) override;
  ItemKind findItem(const std::string& id, platform::Reminder* reminder) override;
  platform::Reminder newReminder() override;
  Result<void> saveReminder(platform::Reminder& reminder) override;
  Result<void> removeReminder(const platform::Reminder& reminder) override;

 protected:
  // Every collection under the root, by folder name.
  std::vector<Collection> collections();

  ItemCache cache_;
  std::mutex writeLock_;  // one writer at a time; readers see whole files through atomic renames
};

}  // namespace vexa::calendar
