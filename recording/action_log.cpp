/*
 * Appends recording events to a file as one JSON object a line. The log methods each build a row
 * and hand it to writeRow, which serializes and writes it under the lock; rows that arrive while
 * no file is open are dropped without a message. Tool arguments are first redacted and then
 * shortened, in that order. The descriptor and the path are set and cleared together under the
 * same lock, so a caller may open, close and log from different threads.
 */
#include "recording/action_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/log.h"
#include "base/secret_redactor.h"
#include "base/text.h"

namespace vexa {
namespace {

// write may take fewer bytes than asked, so the loop drops what was taken and tries the rest. An
// interrupted call is repeated; a result of zero counts as failure, as it would otherwise loop
// forever.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Matches anywhere in the key and without regard to ASCII case: "API_Key" matches "api_key", and
// "max_tokens" matches too because it contains "token".
bool namesASecret(const std::string& key) {
  static const char* const kSecretWords[] = {"password", "passwd",        "secret",     "token",
                                             "api_key",  "apikey",        "authorization", "credential"};
  std::string lower = base::asciiLower(key);
  for (const char* word : kSecretWords)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// A value under a secret name is replaced whole, even an object or array, so nothing below it
// needs a visit. Other containers are searched to their full depth.
void redactSecretNamed(json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (namesASecret(it.key()))
        it.value() = "[REDACTED:arg]";
      else
        redactSecretNamed(it.value());
    }
  } else if (value.is_array()) {
    for (auto& child : value) redactSecretNamed(child);
  }
}

}  // namespace

ActionLog& ActionLog::shared() {
  // The object is not deleted, so no destructor closes it at exit and code running late in
  // shutdown can still use it.
  static auto* log = new ActionLog();
  return *log;
}

ActionLog::~ActionLog() { close(); }

bool ActionLog::isOpen() {
  std::lock_guard guard(lock);
  return handle >= 0;
}

void ActionLog::open(const std::string& newPath) {
  std::lock_guard guard(lock);
  if (handle >= 0) {
    ::close(handle);
    // Cleared before the new open is tried, so that a failure leaves the log closed instead of
    // holding a descriptor number that may be reused.
    handle = -1;
    path.reset();
  }
  // O_NOFOLLOW refuses a link in the last path component alone; O_CLOEXEC keeps the descriptor out
  // of programs started by exec.
  int fd = ::open(newPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The mode given to open applies to a newly created file, so an existing one with wider
  // permissions is narrowed here.
  if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    Log::error("action-log", "Failed to open " + newPath + " for writing");
    return;
  }
  handle = fd;
  path = newPath;
  Log::info("action-log", "opened " + newPath);
}

std::optional<std::string> ActionLog::close() {
  std::lock_guard guard(lock);
  if (handle < 0) return std::nullopt;
  ::fsync(handle);
  ::close(handle);
  handle = -1;
  // The path is present whenever the handle is valid, which is why it can be dereferenced below.
  auto closed = std::exchange(path, std::nullopt);
  Log::info("action-log", "closed " + *closed);
  return closed;
}

void ActionLog::writeRow(const json& row) {
  // Held across both writes, so another thread's row cannot fall between this row and its newline.
  std::lock_guard guard(lock);
  if (handle < 0) return;
  auto text = row.is_object() ? base::writeJson(row) : std::nullopt;
  if (!text) {
    // With the replace handler, dump substitutes invalid UTF-8 instead of throwing.
    Log::error("action-log", "row failed to serialize: " +
                                 row.dump(-1, ' ', false, json::error_handler_t::replace));
    return;
  }
  if (!writeAll(handle, *text) || !writeAll(handle, "\n"))
    Log::error("action-log", std::string("write failed: ") + std::strerror(errno));
}

double ActionLog::roundToMillis(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

json ActionLog::sanitizeArgs(const json& arguments) {
  json out = json::object();
  if (!arguments.is_object()) return out;
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    const json& value = it.value();
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      std::size_t length = base::graphemeCount(text);
      // Lengths count graphemes, not bytes. A string of 200 stays whole; one of 201 becomes its
      // first 180, an ellipsis and "[201]".
      out[it.key()] = length > 200 ? json(base::graphemePrefix(text, 180) + "\u2026[" +
                                         std::to_string(length) + "]")
                                   : value;
    } else if (value.is_object() || value.is_array()) {
      // The limit applies to the serialized text in bytes: 400 is kept and 401 becomes "[401
      // bytes]". A value that cannot be serialized is copied as it is.
      auto text = base::writeJson(value);
      out[it.key()] = text && text->size() > 400 ? json("[" + std::to_string(text->size()) + " bytes]")
                                                 : value;
    } else {
      out[it.key()] = value;
    }
  }
  out.erase("action");
  return out;
}

json ActionLog::redactArgs(const json& arguments, bool secureTarget) {
  json out = arguments;
  SecretRedactor::redactTexts(out);
  redactSecretNamed(out);
  // Replaces just the top-level "value" and "text", whatever type they hold; neither name would be
  // caught by the secret words.
  if (secureTarget && out.is_object())
    for (const char* key : {"value", "text"})
      if (out.contains(key)) out[key] = "[REDACTED:arg]";
  return out;
}

void ActionLog::logRecordingStart(const std::string& videoPath, const std::optional<std::string>& url) {
  json row{{"t", 0}, {"kind", "recording_start"},
           {"video", std::filesystem::path(videoPath).filename().string()}};
  if (url && !url->empty()) row["url"] = *url;
  writeRow(row);
}

void ActionLog::logRecordingStop(double duration) {
  double rounded = roundToMillis(duration);
  writeRow(json{{"t", rounded}, {"kind", "recording_stop"}, {"duration", rounded}});
}

void ActionLog::logTool(const std::string& tool, const std::optional<std::string>& action,
                        const json& arguments, const std::string& resultSummary, double start,
                        double duration, bool secureTarget) {
  // An action that is present but empty still adds the dot, so "web" becomes "web.".
  json row{{"t", roundToMillis(start)},
           {"kind", "tool"},
           {"tool", action ? tool + "." + *action : tool},
           {"result", resultSummary},
           {"dur", roundToMillis(duration)}};
  // Redaction has to come first: a secret cut at the 180th character might no longer be
  // recognised, and its beginning would stay in the row. Arguments left empty add no "args" key.
  if (json args = sanitizeArgs(redactArgs(arguments, secureTarget)); !args.empty()) row["args"] = std::move(args);
  writeRow(row);
}

void ActionLog::logNetBurstStart(const std::optional<std::string>& primaryUrl, double t) {
  json row{{"t", roundToMillis(t)}, {"kind", "net_burst_start"}};
  if (primaryUrl) row["primary_url"] = *primaryUrl;
  writeRow(row);
}

void ActionLog::logNetBurstEnd(int requests, const std::vector<std::string>& apiCalls,
                               std::optional<int> primaryStatus, double t, double duration) {
  json row{{"t", roundToMillis(t)},       {"kind", "net_burst_end"},
           {"duration", roundToMillis(duration)}, {"requests", requests},
           {"api_calls", apiCalls},       {"status", "idle"}};
  if (primaryStatus) row["primary_status"] = *primaryStatus;
  writeRow(row);
}

}  // namespace vexa
