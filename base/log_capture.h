#pragma once
// Points the log at a private file for the life of a scope, so a test can
// read the lines it caused.
#include <filesystem>
#include <string>

#include "base/file_util.h"
#include "base/log.h"

namespace vexa::testing {

// How often `part` appears in a captured log's text.
inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class LogCapture {
 public:
  LogCapture() : dir_(*base::makeTempDir("vexa-log-")) { Log::setLogFilePathForTesting((dir_ / "vexa.log").string()); }
  ~LogCapture() {
    Log::flush();
    Log::setLogFilePathForTesting("");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string text() {
    Log::flush();
    return base::readFile(dir_ / "vexa.log").value_or("");
  }
  bool contains(const std::string& line) { return text().find(line) != std::string::npos; }

 private:
  std::filesystem::path dir_;
};

}  // namespace vexa::testing
