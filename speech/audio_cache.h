#pragma once
// A provider's clips in memory, under its cache key, for the life of the
// process; touched only on the provider's own serial queue.
#include <map>
#include <optional>
#include <string>

#include "base/serial_queue.h"

namespace vexa {

class AudioCache {
 public:
  explicit AudioCache(std::string queueLabel) : queue_(std::move(queueLabel)) {}

  std::optional<std::string> find(const std::string& key);
  void store(const std::string& key, std::string clip);
  void clear();
  size_t size();

 private:
  base::SerialQueue queue_;
  std::map<std::string, std::string> clips_;  // owned by queue_
};

}  // namespace vexa
