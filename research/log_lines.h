#pragma once
// For tests: the messages a captured log holds under one tag, in order,
// without their timestamps.
#include <string>
#include <vector>

#include "base/log_capture.h"

namespace vexa::research::testing {

inline std::vector<std::string> taggedMessages(vexa::testing::LogCapture& log, const std::string& tag) {
  std::vector<std::string> messages;
  std::string text = log.text();
  const std::string mark = " [" + tag + "] ";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (auto at = line.find(mark); at != std::string::npos) messages.push_back(line.substr(at + mark.size()));
    start = end + 1;
  }
  return messages;
}

}  // namespace vexa::research::testing
