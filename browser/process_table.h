#pragma once
// What the kernel tells about other processes: their command lines, owners
// and start times, and which process listens on a loopback port.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::process_table {

struct ProcessInfo {
  pid_t pid = 0;
  std::vector<std::string> arguments;
};

std::vector<ProcessInfo> allProcesses();
std::optional<std::vector<std::string>> arguments(pid_t pid);
std::optional<uid_t> owner(pid_t pid);
// Clock ticks since boot at which the process started: with the pid, it
// tells a process apart from a later one that reuses the id.
std::optional<uint64_t> startTime(pid_t pid);
// A signal 0 reaches it: it exists and may be signalled by us.
bool exists(pid_t pid);

// The process holding a TCP socket that listens on the port, the first one
// found; none when it cannot be seen (another user's process, for one).
std::optional<pid_t> listenerPid(uint16_t port);

}  // namespace vexa::process_table
