/*
 * Writes protocol lines to standard output and diagnostics to standard error through one loop that
 * finishes partial writes. Only standard output takes the lock, so lines from the input loop and
 * the event stream's thread cannot mix there.
 */
#include "bridge/bridge_output.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace vexa::bridge {
namespace {

std::mutex& stdoutLock() {
  static std::mutex lock;
  return lock;
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader has gone; nothing useful is left to do
    // A pipe may accept only part: if 4 of 10 bytes go out, the next write starts at byte 4.
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void writeStdoutLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::lock_guard lock(stdoutLock());
  writeAll(STDOUT_FILENO, line);
}

void logBridgeMessage(std::string_view message) {
  std::string line = "[vexa-bridge] ";
  line += message;
  line += '\n';
  writeAll(STDERR_FILENO, line);
}

}  // namespace vexa::bridge
