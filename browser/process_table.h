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
std::optional<pid_t> parentOf(pid_t pid);
// A signal 0 reaches it: it exists and may be signalled by us.
bool exists(pid_t pid);
// The processor time it has used, user and system, in clock ticks.
std::optional<uint64_t> cpuTicks(pid_t pid);
// It has begun to exit (it may not be reaped for a while yet).
bool isExiting(pid_t pid);

// The process that takes a TCP connection to 127.0.0.1 on the port. None
// when no listener reaches that address, when the holder cannot be seen, or
// when any listener on the port, IPv4 or IPv6, belongs to another user: a
// process of ours on [::1] must not vouch for someone else's on 127.0.0.1.
std::optional<pid_t> listenerPid(uint16_t port);
// The owner of a listener on the port that belongs to another user, whose
// process listenerPid cannot see.
std::optional<uid_t> foreignListenerUid(uint16_t port);

// The process itself or one of the processes it started, at any depth.
bool isSelfOrDescendant(pid_t pid, pid_t ancestor);

}  // namespace vexa::process_table
