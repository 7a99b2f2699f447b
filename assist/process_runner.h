#pragma once
// The one child-process runner behind quick commands and the Shortcuts
// operations (IntentRunner names it). Arguments go to the child as argv,
// never through a shell; both streams are read while it runs; the wait is
// bounded, and at its end the child's whole process group is killed.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system_tools.h"

namespace vexa {

struct ProcessOutput {
  std::string stdout;  // UTF-8, trimmed; empty when the bytes are not UTF-8
  std::string stderr;  // the same, or why the child could not start or was stopped
  int32_t status = -1;  // the exit status; -1 when the child could not start or was stopped
};

inline constexpr std::chrono::milliseconds kProcessWait = std::chrono::seconds(120);

ProcessOutput runProcess(const std::string& executablePath, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds wait = kProcessWait);
// The program the installed platform::SystemTools names for the tool; a tool
// that does not exist here gives status -1 with the backend's description.
ProcessOutput runProcess(platform::SystemTool tool, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds wait = kProcessWait);

}  // namespace vexa
