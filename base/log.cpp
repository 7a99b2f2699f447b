#include "base/log.h"
#include "base/log_echo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/date_text.h"
#include "base/semaphore.h"
#include "base/serial_queue.h"
#include "base/utf8.h"

namespace vexa {
namespace {

base::SerialQueue& logQueue() {
  static auto* queue = new base::SerialQueue("com.vexa.log");
  return *queue;
}

// Outlives the exit, as the queue does: lines posted by threads still
// running then are written while static destructors run.
struct LogPaths {
  std::mutex mutex;
  std::string overridePath;     // guarded by mutex
  std::string testDefaultPath;  // guarded by mutex
};

LogPaths& logPaths() {
  static auto* paths = new LogPaths;
  return *paths;
}
std::atomic<bool> echo{false};

// Opens the log for appending without following a planted symlink; a file
// that belongs to someone else, or anything but a plain file, is left alone
// for a per-user one. O_NONBLOCK keeps a planted FIFO from holding the open,
// and with it the log queue and the flush at exit, until a reader comes.
int openLogFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd >= 0) {
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && S_ISREG(st.st_mode)) return fd;
    ::close(fd);
  }
  static std::atomic<bool> warned{false};
  std::string fallback = "/tmp/vexa-" + std::to_string(::geteuid()) + ".log";
  if (path == fallback) return -1;
  if (!warned.exchange(true))
    std::fprintf(stderr, "vexa: %s is not ours to write; logging to %s\n", path.c_str(),
                 fallback.c_str());
  return openLogFile(fallback);
}

}  // namespace

std::string Log::logFilePath() {
  auto& paths = logPaths();
  std::lock_guard lock(paths.mutex);
  return paths.overridePath.empty() ? "/tmp/vexa.log" : paths.overridePath;
}

void Log::setLogFilePathForTesting(std::string path) {
  flush();
  auto& paths = logPaths();
  std::lock_guard lock(paths.mutex);
  paths.overridePath = path.empty() ? paths.testDefaultPath : std::move(path);
}

void Log::setTestDefaultLogFilePath(std::string path) {
  flush();
  auto& paths = logPaths();
  std::lock_guard lock(paths.mutex);
  paths.testDefaultPath = path;
  paths.overridePath = std::move(path);
}

void Log::flush() { logQueue().drain(); }

bool Log::flushWithin(std::chrono::milliseconds limit) {
  // Shared with the task, which may run long after this wait has given up.
  auto flushed = std::make_shared<base::Semaphore>();
  logQueue().post([flushed] { flushed->signal(); });
  return flushed->wait(limit);
}

std::string Log::timestamp() { return base::internetDateTime(std::chrono::system_clock::now()); }

void Log::info(std::string_view tag, std::string_view message) {
  std::string line;
  line.reserve(tag.size() + message.size() + 3);
  line.append("[").append(tag).append("] ").append(message);
  write(line);
}

void Log::error(std::string_view tag, std::string_view message) {
  std::string line;
  line.reserve(tag.size() + message.size() + 10);
  line.append("[ERROR][").append(tag).append("] ").append(message);
  write(line);
}

void Log::write(std::string_view line) {
  std::string text = timestamp() + " " + std::string(line) + "\n";
  logQueue().post([text = std::move(text)] { appendToFile(text); });
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog("vexa", LOG_PID, LOG_USER); });
  std::string copy(line);
  ::syslog(LOG_INFO, "%s", copy.c_str());
  if (echo) std::fprintf(stderr, "%s\n", copy.c_str());
}

void echoLogToStandardError(bool on) { echo = on; }

void Log::appendToFile(const std::string& text) {
  if (!base::isValidUtf8(text)) return;
  int fd = openLogFile(logFilePath());
  if (fd < 0) return;
  // One write of the whole line keeps O_APPEND's atomicity across processes too.
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace vexa
