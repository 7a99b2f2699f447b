#pragma once
// The one logger: every line goes to /tmp/vexa.log and to the system log.
#include <chrono>
#include <string>
#include <string_view>

namespace vexa {

class Log {
 public:
  static void info(std::string_view tag, std::string_view message);
  static void error(std::string_view tag, std::string_view message);

  // Takes a line without timestamp; callers use info and error.
  static void write(std::string_view line);

  static std::string logFilePath();

  // Tests point the log elsewhere and wait for pending appends.
  static void setLogFilePathForTesting(std::string path);
  // Where the log goes in a test process when no test points it elsewhere,
  // so test runs never write the user's own log.
  static void setTestDefaultLogFilePath(std::string path);
  static void flush();
  // Waits at most `limit` for pending appends; a log that cannot take them
  // (a stalled file system) must not hold the exit. Returns whether all went.
  static bool flushWithin(std::chrono::milliseconds limit);

  // "2025-01-31T09:15:02Z": UTC, whole seconds.
  static std::string timestamp();

 private:
  static void appendToFile(const std::string& text);
};

}  // namespace vexa
