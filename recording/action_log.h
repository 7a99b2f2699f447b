#pragma once
// The journal beside a recording: one compact, key-sorted JSON object a line
// for each tool call, the recording's start and stop and network bursts.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace vexa {

class ActionLog {
 public:
  static ActionLog& shared();
  ActionLog() = default;
  // Closes a log still open.
  ~ActionLog();
  ActionLog(const ActionLog&) = delete;
  ActionLog& operator=(const ActionLog&) = delete;

  bool isOpen();
  // Truncates or creates the file, private to this user and never through a
  // link; a log still open is closed unflushed.
  void open(const std::string& path);
  // The path of the log it closed, if any.
  std::optional<std::string> close();
  void writeRow(const json& row);

  void logRecordingStart(const std::string& videoPath, const std::optional<std::string>& url);
  void logRecordingStop(double duration);
  // secureTarget: the call acts on a secure text field, so what it types is
  // never written.
  void logTool(const std::string& tool, const std::optional<std::string>& action,
               const json& arguments, const std::string& resultSummary, double start,
               double duration, bool secureTarget = false);
  void logNetBurstStart(const std::optional<std::string>& primaryUrl, double t);
  void logNetBurstEnd(int requests, const std::vector<std::string>& apiCalls,
                      std::optional<int> primaryStatus, double t, double duration);

  // Milliseconds, halves away from zero; never clamps.
  static double roundToMillis(double seconds);
  // Long strings cut, large objects and arrays replaced by their size, "action" dropped.
  static json sanitizeArgs(const json& arguments);
  // The log travels with demo videos: recognised secrets, the values of
  // secret-named arguments and text typed into a secure field are replaced.
  static json redactArgs(const json& arguments, bool secureTarget);

 private:
  std::mutex lock;
  int handle = -1;                  // guarded by lock
  std::optional<std::string> path;  // guarded by lock
};

}  // namespace vexa
