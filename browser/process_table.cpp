/*
 * Answers questions about processes and listening TCP ports from /proc, read afresh at each call.
 * Process facts come from a pid's own entries; a port is traced to its process by matching socket
 * inodes from the kernel's TCP tables with open descriptors. Processes can end between two reads,
 * so an answer holds only for the moment it was read.
 */
#include "browser/process_table.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/file_util.h"

namespace vexa::process_table {
namespace {

namespace fs = std::filesystem;

// /proc also holds names such as "self" and "meminfo"; the digit check skips them and keeps stol
// from throwing on them.
std::optional<pid_t> pidOf(const std::string& name) {
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::stol(name));
}

struct Listener {
  std::string address;  // as the kernel prints it: hex, 32-bit words in host order
  uid_t uid = 0;
  std::string inode;
};

// The LISTEN entries on the port from one of /proc/net/tcp{,6}.
void listeners(const char* table, uint16_t port, std::vector<Listener>& found) {
  // A table that cannot be opened adds nothing, and entries are appended, so both tables can be
  // collected into one vector.
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state != "0A") continue;  // LISTEN
    auto colon = local.rfind(':');
    if (colon == std::string::npos || uid.empty()) continue;
    // The port is printed in hex: "0100007F:2382" has port 0x2382, which is 9090.
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    found.push_back({local.substr(0, colon), static_cast<uid_t>(std::stoul(uid)), inode});
  }
}

// Addresses whose listener takes a connection made to 127.0.0.1: the address
// itself, the IPv4 wildcard, its IPv4-mapped form and the dual-stack wildcard.
bool reachesIPv4Loopback(const std::string& address) {
  static const std::set<std::string> reaching = {"0100007F", "00000000", "0000000000000000FFFF00000100007F",
                                                 "00000000000000000000000000000000"};
  return reaching.count(address) > 0;
}

// One field of /proc/<pid>/stat, counted as proc(5) counts them from 1.
// The command name in parentheses may hold blanks; fields count from after it.
std::optional<std::string> statField(pid_t pid, int index) {
  auto stat = base::readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The last parenthesis is sought because the command name may contain one itself. In "42 (a b) S
  // 1", the text from close + 2 is "S 1", so field 3 is "S" and field 4, the parent, is "1". The
  // index must be at least 3.
  auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 > stat->size()) return std::nullopt;
  std::istringstream fields(stat->substr(close + 2));
  std::string field;
  for (int i = 3; i <= index; ++i)
    if (!(fields >> field)) return std::nullopt;
  return field;
}

}  // namespace

std::optional<std::vector<std::string>> arguments(pid_t pid) {
  auto raw = base::readFile("/proc/" + std::to_string(pid) + "/cmdline");
  // Kernel threads and zombies have an empty command line, so they yield none and allProcesses
  // leaves them out.
  if (!raw || raw->empty()) return std::nullopt;
  std::vector<std::string> args;
  size_t start = 0;
  // Each argument ends with a NUL. An empty argument in the middle is kept, while the final NUL
  // adds no extra one.
  while (start < raw->size()) {
    size_t end = raw->find('\0', start);
    if (end == std::string::npos) end = raw->size();
    args.push_back(raw->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::vector<ProcessInfo> allProcesses() {
  std::vector<ProcessInfo> processes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    auto pid = pidOf(entry.path().filename().string());
    if (!pid) continue;
    if (auto args = arguments(*pid)) processes.push_back({*pid, std::move(*args)});
  }
  return processes;
}

std::optional<uid_t> owner(pid_t pid) {
  struct stat st{};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

// Clock ticks from boot to the process's start. Together with the pid this tells a process from a
// later one that got the same number.
std::optional<uint64_t> startTime(pid_t pid) {
  auto field = statField(pid, 22);
  if (!field) return std::nullopt;
  return std::stoull(*field);
}

// User plus kernel time in clock ticks, summed since the process began; usage over a period is the
// difference of two calls.
std::optional<uint64_t> cpuTicks(pid_t pid) {
  auto user = statField(pid, 14), system = statField(pid, 15);
  if (!user || !system) return std::nullopt;
  return std::stoull(*user) + std::stoull(*system);
}

bool isExiting(pid_t pid) {
  // PF_EXITING among the kernel's flags for the task: set as it begins to
  // exit, long before it can be reaped.
  auto flags = statField(pid, 9);
  // A process whose stat cannot be read answers false, so false does not mean it is still running.
  return flags && (std::stoul(*flags) & 0x4u) != 0;
}

// Signal 0 only checks and sends nothing. Zero and negative pids would address process groups,
// hence the guard. A zombie still counts as existing; a process this user may not signal does not.
bool exists(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

std::optional<pid_t> listenerPid(uint16_t port) {
  std::vector<Listener> found;
  listeners("/proc/net/tcp", port, found);
  listeners("/proc/net/tcp6", port, found);
  std::set<std::string> inodes;
  for (const auto& listener : found) {
    // Another user's listener on the port, at whatever address, ends the search with none, even if
    // this user listens there too.
    if (listener.uid != ::geteuid()) return std::nullopt;
    if (reachesIPv4Loopback(listener.address)) inodes.insert(listener.inode);
  }
  if (inodes.empty()) return std::nullopt;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    auto pid = pidOf(entry.path().filename().string());
    if (!pid) continue;
    std::error_code fdError;
    // A descriptor folder that cannot be opened gives an empty loop, and the search moves on to
    // the next process.
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", fdError)) {
      std::error_code linkError;
      std::string target = fs::read_symlink(fd.path(), linkError).string();
      if (linkError || target.rfind("socket:[", 0) != 0) continue;
      // "socket:[12345]" has 14 characters, so 5 are taken from position 8: "12345". Processes
      // sharing an inherited socket show the same inode; the first one met is answered.
      if (inodes.count(target.substr(8, target.size() - 9))) return pid;
    }
  }
  return std::nullopt;
}

std::optional<uid_t> foreignListenerUid(uint16_t port) {
  std::vector<Listener> found;
  listeners("/proc/net/tcp", port, found);
  listeners("/proc/net/tcp6", port, found);
  for (const auto& listener : found)
    if (listener.uid != ::geteuid()) return listener.uid;
  return std::nullopt;
}

std::optional<pid_t> parentOf(pid_t pid) {
  auto parent = statField(pid, 4);
  return parent ? pidOf(*parent) : std::nullopt;
}

bool isSelfOrDescendant(pid_t pid, pid_t ancestor) {
  // Climbs one parent at a time: with 300 under 200, asking for 200 succeeds on the second step.
  // The climb stops at pid 1 without comparing it, and after 64 steps at the latest, since the
  // table can change between reads.
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    if (pid == ancestor) return true;
    auto parent = parentOf(pid);
    if (!parent) return false;
    pid = *parent;
  }
  return false;
}

}  // namespace vexa::process_table
