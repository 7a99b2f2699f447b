/*
 * Answers from memory while a file's size and modification time, to the nanosecond, match the
 * stored ones, and otherwise reads and parses it again.
 */
#include "calendar/item_cache.h"

#include "base/log.h"
#include "base/file_util.h"

namespace vexa::calendar {

std::shared_ptr<const ParsedItem> ItemCache::item(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return nullptr;
  std::lock_guard lock(lock_);
  auto found = entries_.find(file.string());
  if (found != entries_.end() && found->second.size == info.st_size &&
      found->second.modified.tv_sec == info.st_mtim.tv_sec && found->second.modified.tv_nsec == info.st_mtim.tv_nsec)
    return found->second.item;

  std::shared_ptr<const ParsedItem> parsed;
  if (auto text = base::readFile(file)) {
    std::lock_guard ical(icalLock());
    auto item = parseItem(*text);
    if (item)
      parsed = std::make_shared<const ParsedItem>(std::move(item).value());
    else
      Log::error("calendar", "skipped " + file.string() + ": " + item.error());
  }
  // Failures are stored as null too. The stamp predates the read, so a file changed in between is
  // parsed again next time.
  entries_[file.string()] = Entry{info.st_size, info.st_mtim, parsed};
  return parsed;
}

}  // namespace vexa::calendar
