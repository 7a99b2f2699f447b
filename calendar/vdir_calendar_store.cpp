/*
 * Reads calendars, reminder lists and events straight from folders on disk. Calendar and event
 * queries both go through collections(), which walks the root afresh on each call and takes only
 * the parsed items from cache_, so added or removed folders show up at the next query. events()
 * then expands the event items into occurrences and sorts them. root() names the folder to work
 * in, and requestFullAccess() creates it with two starting collections when it does not exist.
 */
#include "calendar/vdir_calendar_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/concurrent_pool.h"
#include "base/file_util.h"
#include "base/paths.h"
#include "base/user_defaults.h"
#include "calendar/event_occurrences.h"

namespace vexa::calendar {
namespace {

namespace fs = std::filesystem;
using platform::AuthorizationStatus;
using platform::CalendarTime;
using platform::EntityType;

// The store considers at most four years of a range.
constexpr std::chrono::seconds kLongestRange{126'144'000};

// An unreadable file gives an empty string, which callers take as unset.
std::string firstLine(const fs::path& file) {
  auto text = base::readFile(file).value_or("");
  auto end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// "#RRGGBB" or "#RRGGBBAA" as components; anything else is no colour.
std::vector<double> colorComponents(const std::string& text) {
  // Both checks come first because std::stoi throws on text without digits. "#FF8000" gives 1.0,
  // about 0.502 and 0.0; two more digits add a fourth component.
  if (text.size() != 7 && text.size() != 9) return {};
  if (text[0] != '#' || !std::all_of(text.begin() + 1, text.end(), ::isxdigit)) return {};
  std::vector<double> components;
  for (size_t i = 1; i < text.size(); i += 2)
    components.push_back(std::stoi(text.substr(i, 2), nullptr, 16) / 255.0);
  return components;
}

bool readableFolder(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  ::closedir(dir);
  return ::access(folder.c_str(), R_OK | X_OK) == 0;
}

// Sorted by name as plain text: comparing paths element by element is slow
// for folders of thousands of items.
std::vector<fs::path> sortedEntries(const fs::path& folder, bool folders) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a folder that is missing or cannot be opened yields an empty list instead
  // of an exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    // Hidden names are temporary files and the status of sync tools.
    if (name.empty() || name[0] == '.') continue;
    bool wanted = folders ? entry.is_directory(ec) : (name.ends_with(".ics") && entry.is_regular_file(ec));
    if (wanted) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::vector<fs::path> entries;
  entries.reserve(names.size());
  for (const auto& name : names) entries.push_back(folder / name);
  return entries;
}

Result<void> makeCollection(const fs::path& folder, const std::string& title, const std::string& kind) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Error{"cannot create " + folder.string()};
  if (auto written = base::writeFileAtomically(folder / "displayname", title); !written) return written;
  return base::writeFileAtomically(folder / "vexa-kind", kind);
}

// Times come from the occurrence and the id from the item, so all occurrences of a series share
// one id.
platform::CalendarEvent eventOf(const Collection& collection, const ParsedItem& item, const Occurrence& occurrence) {
  const EventData& data = *occurrence.event;
  platform::CalendarEvent event;
  event.id = item.uid;
  event.title = data.summary;
  event.start = occurrence.start;
  event.end = occurrence.end;
  event.allDay = data.start.time.is_date;
  event.calendarId = collection.info.id;
  event.calendarTitle = collection.info.title;
  event.recurring = occurrence.recurring;
  event.availability = data.transparent ? 1 : 0;
  event.location = data.location;
  event.notes = data.description;
  event.url = data.url;
  event.attendees = data.attendees;
  return event;
}

}  // namespace

fs::path VdirCalendarStore::root() {
  auto configured = base::UserDefaults::standard().string("vexa_calendars_dir");
  if (!configured || configured->empty()) return base::vexaHome() / "calendars";
  // Both characters are dropped because joining an absolute path would replace the home folder:
  // "~/cal" becomes "cal" below home.
  if (configured->starts_with("~/")) return base::homeDir() / configured->substr(2);
  return *configured;
}

// Only a missing root counts as undecided, the one state that requestFullAccess() can turn into
// access. One folder serves both entity types, so the type plays no part.
AuthorizationStatus VdirCalendarStore::authorizationStatus(EntityType) {
  auto folder = root();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0)
    return errno == ENOENT ? AuthorizationStatus::notDetermined : AuthorizationStatus::denied;
  return S_ISDIR(info.st_mode) && readableFolder(folder) ? AuthorizationStatus::fullAccess
                                                          : AuthorizationStatus::denied;
}

void VdirCalendarStore::requestFullAccess(EntityType type, std::function<void(bool)> completion) {
  auto folder = root();
  std::error_code ec;
  bool granted = authorizationStatus(type) == AuthorizationStatus::fullAccess;
  if (!granted && !fs::exists(folder, ec)) {
    // The mkdir below creates a single level, so the parents come first. After it, any failing
    // step skips the rest and reports no access.
    fs::create_directories(folder.parent_path(), ec);
    granted = ::mkdir(folder.c_str(), 0700) == 0 && makeCollection(folder / "calendar", "Calendar", "events") &&
              makeCollection(folder / "reminders", "Reminders", "tasks");
  }
  // The task captures no store pointer, so it may outlive the store.
  base::postConcurrent(base::Priority::utility, [completion = std::move(completion), granted] { completion(granted); });
}

std::vector<Collection> VdirCalendarStore::collections() {
  std::vector<Collection> found;
  for (const auto& folder : sortedEntries(root(), true)) {
    Collection collection;
    collection.folder = folder;
    auto& info = collection.info;
    info.id = folder.filename().string();
    info.title = firstLine(folder / "displayname");
    if (info.title.empty()) info.title = info.id;
    info.color = colorComponents(firstLine(folder / "color"));
    info.sourceTitle = "Local";
    info.allowsModify = ::access(folder.c_str(), W_OK) == 0;

    bool anyEvent = false, anyTask = false;
    for (const auto& file : sortedEntries(folder, false)) {
      // An item that cannot be had is skipped, so one bad file does not hide its neighbours.
      auto item = cache_.item(file);
      if (!item) continue;
      (item->kind == ParsedItem::Kind::event ? anyEvent : anyTask) = true;
      collection.items.push_back({file, std::move(item)});
    }
    std::string kind = firstLine(folder / "vexa-kind");
    // The vexa-kind file outranks the content. Without it a folder with only tasks holds tasks, a
    // mixed one holds both, and an empty one also holds both, so it shows up in either list.
    if (kind == "events" || kind == "tasks") {
      collection.holdsEvents = kind == "events";
      collection.holdsTasks = kind == "tasks";
    } else {
      collection.holdsEvents = anyEvent || !anyTask;
      collection.holdsTasks = anyTask || !anyEvent;
    }
    found.push_back(std::move(collection));
  }
  return found;
}

std::vector<platform::CalendarInfo> VdirCalendarStore::calendars(EntityType type) {
  std::vector<platform::CalendarInfo> found;
  for (const auto& collection : collections())
    if (type == EntityType::events ? collection.holdsEvents : collection.holdsTasks) found.push_back(collection.info);
  return found;
}

std::vector<platform::CalendarEvent> VdirCalendarStore::events(CalendarTime from, CalendarTime to,
                                                               const std::vector<std::string>& calendarIds) {
  // The limit is 4 x 365 days, so with a leap day inside, the range ends a day short of four
  // calendar years.
  to = std::min(to, from + kLongestRange);
  std::vector<platform::CalendarEvent> found;
  for (const auto& collection : collections()) {
    if (!collection.holdsEvents) continue;
    // An empty id list means every calendar; an unknown id matches nothing.
    if (!calendarIds.empty() && std::find(calendarIds.begin(), calendarIds.end(), collection.info.id) == calendarIds.end())
      continue;
    for (const auto& stored : collection.items) {
      if (stored.item->kind != ParsedItem::Kind::event) continue;
      // Taken per item and released in between, so a long scan does not hold up other libical work
      // throughout.
      std::lock_guard ical(icalLock());
      for (const auto& occurrence : occurrencesOf(*stored.item, from, to))
        found.push_back(eventOf(collection, *stored.item, occurrence));
    }
  }
  // Equal starts keep the order of collections and files, both sorted by name.
  std::stable_sort(found.begin(), found.end(),
                   [](const platform::CalendarEvent& a, const platform::CalendarEvent& b) { return a.start < b.start; });
  return found;
}

}  // namespace vexa::calendar
