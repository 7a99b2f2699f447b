#pragma once
// Parsed item files by path, parsed again only when a file's size or
// modification time changes. Tool calls on several connection threads share
// one cache.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "calendar/ical_item.h"

namespace vexa::calendar {

class ItemCache {
 public:
  // Null for a file that cannot be read or is skipped; a skipped file is
  // logged once for each version of it.
  std::shared_ptr<const ParsedItem> item(const std::filesystem::path& file);

 private:
  struct Entry {
    off_t size;
    timespec modified;
    std::shared_ptr<const ParsedItem> item;
  };
  std::mutex lock_;  // guards entries_
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace vexa::calendar
