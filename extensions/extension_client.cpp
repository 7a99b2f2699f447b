/*
 * Runs one extension as a child process and exchanges JSON-RPC messages with it over pipes.
 * start() launches the child, asks it for its tools and turns the answer into ImportedTool values;
 * callTool() then sends one request per call. A detached relay thread reads the child's output,
 * and handleBody() matches each answer by id to an entry in pending_, whose semaphore wakes the
 * caller blocked in request(). lock_ guards the state these threads share. writeLock_ keeps whole
 * messages apart and is taken before lock_ wherever both are held.
 */
#include "extensions/extension_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "base/utf8.h"

namespace vexa {
namespace {

constexpr const char* kTag = "extension";

json defaultInputSchema() { return {{"type", "object"}, {"properties", json::object()}}; }

// "/usr/bin/env" would find nothing and exit with a status of its own; a
// program missing along the child's PATH is a launch failure instead.
std::optional<std::string> missingProgram(const ExtensionManifest& manifest) {
  std::string path;
  // A PATH in the manifest wins over the inherited one, even when it is empty. With neither set,
  // path stays empty and the loop tries just the current folder.
  if (auto it = manifest.env.find("PATH"); it != manifest.env.end()) path = it->second;
  else if (const char* inherited = std::getenv("PATH")) path = inherited;
  size_t start = 0;
  // The bound is <= so that an empty last entry counts. For "/bin:" the first turn leaves start at
  // 5, the size of the string; the second turn tries "." and moves start to 6, which ends the
  // loop.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::filesystem::path dir = end > start ? path.substr(start, end - start) : ".";
    std::error_code ec;
    auto candidate = dir / manifest.command;
    // access() alone would accept a folder of that name, since folders carry execute permission
    // too.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return std::nullopt;
    start = end + 1;
  }
  return manifest.command + ": " + std::strerror(ENOENT);
}

// The descriptor is non-blocking: a child that stops reading its input
// holds the writer until the deadline, not for ever.
bool writeAll(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline,
              std::string& error) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    // EAGAIN means the pipe is full and is worth waiting for. Other errors end the write, such as
    // EPIPE once the child has closed its input; that one is returned only where SIGPIPE is
    // ignored.
    if (errno != EAGAIN) {
      error = std::strerror(errno);
      return false;
    }
    // Rounded up: with 0.4 ms left poll waits 1 ms, where rounding down would give 0 and give up
    // before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      error = "it read no input in time";
      return false;
    }
  }
  return true;
}

}  // namespace

// The constructor is private, and launch() calls weak_from_this(), which yields an empty pointer
// unless a shared_ptr owns the object.
std::shared_ptr<ExtensionClient> ExtensionClient::create(ExtensionManifest manifest, Timeouts timeouts) {
  return std::shared_ptr<ExtensionClient>(new ExtensionClient(std::move(manifest), timeouts));
}

ExtensionClient::ExtensionClient(ExtensionManifest manifest, Timeouts timeouts)
    : manifest_(std::move(manifest)), timeouts_(timeouts) {}

ExtensionClient::~ExtensionClient() = default;

// Returns the error text, or nullopt once the child runs and its relay thread is started. A
// command without a slash is found along PATH by env; one with a slash is taken as a path.
std::optional<std::string> ExtensionClient::launch() {
  std::vector<std::string> argv;
  if (manifest_.command.find('/') == std::string::npos) {
    if (auto missing = missingProgram(manifest_)) return missing;
    argv = {"/usr/bin/env", manifest_.command};
  } else {
    // Relative to Vexa's own working folder, not to the child's.
    std::error_code ec;
    auto program = std::filesystem::absolute(manifest_.command, ec);
    argv = {ec ? manifest_.command : program.string()};
  }
  argv.insert(argv.end(), manifest_.args.begin(), manifest_.args.end());

  base::Subprocess::Options options;
  options.extraEnv = manifest_.env;
  if (manifest_.cwd && !manifest_.cwd->empty()) options.workingDir = *manifest_.cwd;
  options.pipeStdin = options.pipeStdout = options.pipeStderr = true;
  auto started = base::Subprocess::start(argv, options);
  if (!started) return started.error();

  ::fcntl(started->stdinFd(), F_SETFL, ::fcntl(started->stdinFd(), F_GETFL) | O_NONBLOCK);
  // The relay thread gets duplicates that it closes itself, so its reads do not depend on the
  // descriptors process_ owns. CLOEXEC keeps them from leaking into programs executed later.
  int outFd = ::fcntl(started->stdoutFd(), F_DUPFD_CLOEXEC, 0);
  int errFd = ::fcntl(started->stderrFd(), F_DUPFD_CLOEXEC, 0);
  // A pidfd turns readable when its process ends, so one poll can watch the exit and both streams.
  // If the call fails the value is -1: the streams are still relayed, but no exit is logged.
  int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, started->pid(), 0));
  {
    // Filled in before the thread starts, because logExit() returns without logging when process_
    // is empty. The descriptor is read before *started is moved from.
    std::lock_guard guard(lock_);
    stdinFd_ = started->stdinFd();
    process_.emplace(std::move(*started));
    running_ = true;
  }
  std::thread(relay, weak_from_this(), manifest_.id, outFd, errFd, pidFd).detach();
  return std::nullopt;
}

// Reads the child's output and error streams and watches for its end, on a
// thread of its own. It holds the client weakly, so a client that is gone
// stops the relaying.
void ExtensionClient::relay(std::weak_ptr<ExtensionClient> weak, std::string id, int outFd,
                            int errFd, int pidFd) {
  // poll skips entries with a negative descriptor. done() uses that to retire a finished one, and
  // the loop ends when all three are retired.
  pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {pidFd, POLLIN, 0}};
  char buffer[65536];
  auto done = [&](int index) {
    ::close(fds[index].fd);
    fds[index].fd = -1;
  };
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event counts, not just POLLIN: a closed pipe may report POLLHUP alone, and the read is
    // what reveals the end of the stream.
    if (fds[0].fd >= 0 && fds[0].revents) {
      ssize_t got = ::read(fds[0].fd, buffer, sizeof buffer);
      auto client = weak.lock();
      if (got > 0 && client) {
        client->consumeOutput(std::string_view(buffer, static_cast<size_t>(got)));
      } else if (got == 0 || !client || (got < 0 && errno != EINTR)) {
        if (client) client->outputEnded();
        done(0);
      }
    }
    if (fds[1].fd >= 0 && fds[1].revents) {
      ssize_t got = ::read(fds[1].fd, buffer, sizeof buffer);
      // Error output is drained and logged until it ends, even when the client is gone. Each chunk
      // makes one log entry, which may hold several lines.
      if (got > 0) {
        std::string text(buffer, static_cast<size_t>(got));
        text = base::isValidUtf8(text) ? std::string(base::trimmed(text)) : "<non-utf8>";
        if (!text.empty()) Log::info("extension-stderr", id + ": " + text);
      } else if (got == 0 || errno != EINTR) {
        done(1);
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents) {
      if (auto client = weak.lock()) client->logExit();
      // The pidfd stays readable after the exit; left in the set, it would make poll return at
      // once on each turn.
      done(2);
    }
  }
  for (auto& entry : fds)
    if (entry.fd >= 0) ::close(entry.fd);
}

// Logs the signal number if a signal ended the child, its exit status otherwise: 15 after SIGTERM,
// 3 after exit(3).
void ExtensionClient::logExit() {
  std::optional<int> status;
  {
    std::lock_guard guard(lock_);
    if (!process_ || !process_->poll()) return;
    status = process_->endingSignal() ? process_->endingSignal() : process_->poll();
  }
  Log::info(kTag, "Process " + manifest_.id + " exited with status " + std::to_string(*status));
}

// Once the child's output has ended no answer can come: the requests that
// wait are woken at once instead of running into their time-outs.
void ExtensionClient::outputEnded() {
  std::lock_guard guard(lock_);
  outputEnded_ = true;
  // Waiters woken here find no response, and request() returns nullopt. An entry that has its
  // response was already signalled by handleBody().
  for (auto& [id, waiting] : pending_)
    if (!waiting->response) waiting->semaphore.signal();
}

// Feeds the bytes to the frame reader and handles the messages it completes. lock_ is released
// first because handleBody() takes it again, and a std::mutex must not be locked twice by one
// thread.
void ExtensionClient::consumeOutput(std::string_view bytes) {
  std::vector<std::string> bodies;
  bool overflowed = false;
  {
    std::lock_guard guard(lock_);
    bodies = reader_.consume(bytes);
    overflowed = reader_.overflowed();
  }
  for (const auto& body : bodies) handleBody(body);
  if (overflowed)
    Log::error(kTag, "Output of " + manifest_.id + " exceeded " +
                         std::to_string(FrameReader::kMaxBuffered >> 20) + " MiB; discarded");
}

// Gives an answer to the request that waits for its id. Messages without an id, such as
// notifications, are dropped without a log entry.
void ExtensionClient::handleBody(const std::string& body) {
  auto message = base::parseJson(body);
  if (!message || !message->is_object()) {
    Log::error(kTag, "Received invalid JSON from " + manifest_.id);
    return;
  }
  auto id = message->find("id");
  if (id == message->end()) return;
  // Ids are compared as text, and whole numbers get one spelling: 7 and 7.0 both become "7", while
  // 7.5 is dropped.
  std::string key;
  if (id->is_string()) {
    key = id->get<std::string>();
  } else if (id->is_number_integer()) {
    key = id->dump();
  } else if (id->is_number_float()) {
    double value = id->get<double>();
    if (value != static_cast<double>(static_cast<int64_t>(value))) return;
    key = std::to_string(static_cast<int64_t>(value));
  } else {
    return;
  }
  std::lock_guard guard(lock_);
  auto it = pending_.find(key);
  // A late answer finds no entry, since request() erased it at its time-out. Of two answers to one
  // id the first stays.
  if (it == pending_.end() || it->second->response) return;
  it->second->response = std::move(*message);
  it->second->semaphore.signal();
}

bool ExtensionClient::writeMessage(const json& message, std::chrono::milliseconds timeout) {
  auto text = base::writeJson(message);
  if (!text) return false;
  *text += '\n';
  // Fixed before writeLock_ is taken, so time spent waiting for another sender counts against this
  // message's time-out.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::lock_guard writing(writeLock_);
  int fd;
  {
    // Held just to read the descriptor: the write may last until the deadline, and the relay
    // thread needs lock_ to deliver answers. fd stays open meanwhile because closeStdin() is
    // called under writeLock_, here and in stop().
    std::lock_guard guard(lock_);
    fd = running_ ? stdinFd_ : -1;
  }
  if (fd < 0) return false;
  std::string error;
  if (writeAll(fd, *text, deadline, error)) return true;
  Log::error(kTag, "Failed writing to " + manifest_.id + ": " + error);
  // Part of a message may have gone out, and whatever followed it would be
  // read as its continuation: the child gets no more input.
  std::lock_guard guard(lock_);
  if (process_ && stdinFd_ >= 0) process_->closeStdin();
  stdinFd_ = -1;
  return false;
}

// Blocks until the answer, the time-out, the end of the child's output or stop(). Error answers
// are returned like others; nullopt means there was none. The wait gets the full time-out again
// after the write, so a call allowed 60 s may last close to 120 s.
std::optional<json> ExtensionClient::request(const std::string& method, const json& params,
                                             std::chrono::milliseconds timeout) {
  // Shared with the map, because stop() may clear pending_ while this thread still waits on the
  // semaphore.
  auto waiting = std::make_shared<Pending>();
  std::string id;
  {
    std::lock_guard guard(lock_);
    // outputEnded() sets the flag under the same lock, so a request either sees it here or is in
    // pending_ in time to be woken.
    if (outputEnded_) return std::nullopt;
    id = "ext-" + manifest_.id + "-" + std::to_string(nextRequestId_++);
    // Registered before the write: the answer may arrive before writeMessage() returns, and
    // handleBody() drops ids it does not find.
    pending_[id] = waiting;
  }
  json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
  if (!writeMessage(message, timeout)) {
    std::lock_guard guard(lock_);
    pending_.erase(id);
    return std::nullopt;
  }
  // Also true when outputEnded() or stop() gave the signal; the response is then empty and no
  // time-out is logged.
  bool answered = waiting->semaphore.wait(timeout);
  std::optional<json> response;
  {
    std::lock_guard guard(lock_);
    response = std::move(waiting->response);
    pending_.erase(id);
  }
  if (!answered)
    Log::error(kTag, "Timed out waiting for " + manifest_.id + " response to " + method);
  return response;
}

void ExtensionClient::notify(const std::string& method, const json& params) {
  writeMessage({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}, timeouts_.handshake);
}

void ExtensionClient::stop() {
  std::lock_guard writing(writeLock_);
  std::lock_guard guard(lock_);
  if (process_ && running_) {
    process_->signal(SIGTERM);
    process_->closeStdin();
  }
  // process_ itself is kept, so that logExit() can still ask it for the status once the child has
  // ended.
  running_ = false;
  stdinFd_ = -1;
  for (auto& [id, waiting] : pending_) waiting->semaphore.signal();
  pending_.clear();
  reader_ = FrameReader();
}

std::vector<ImportedTool> ExtensionClient::start() {
  const std::string& id = manifest_.id;
  // Needs no stop(): launch() reports an error before it has set process_ or running_.
  if (auto error = launch()) {
    Log::error(kTag, "Failed to launch " + id + ": " + *error);
    return {};
  }
  json initialize{{"protocolVersion", "2024-11-05"},
                  {"capabilities", json::object()},
                  {"clientInfo", {{"name", "vexa-extension-host"}, {"version", "1.0.0"}}}};
  auto response = request("initialize", initialize, timeouts_.handshake);
  if (!response) {
    Log::error(kTag, "Initialize timed out for " + id);
    stop();
    return {};
  }
  // Only an object counts as a failure; an error field of another type is passed over and the
  // handshake goes on.
  if (auto error = response->find("error"); error != response->end() && error->is_object()) {
    Log::error(kTag, "Initialize failed for " + id + ": " + error->dump());
    stop();
    return {};
  }
  notify("notifications/initialized", json::object());

  response = request("tools/list", json::object(), timeouts_.handshake);
  if (!response) {
    Log::error(kTag, "tools/list timed out for " + id);
    stop();
    return {};
  }
  if (auto error = response->find("error"); error != response->end() && error->is_object()) {
    Log::error(kTag, "tools/list failed for " + id + ": " + error->dump());
    stop();
    return {};
  }
  // Points into response, which must not be reassigned until the import loop is done.
  const json* tools = nullptr;
  if (auto result = response->find("result"); result != response->end() && result->is_object())
    if (auto list = result->find("tools"); list != result->end() && list->is_array()) tools = &*list;
  // One entry that is not an object rejects the whole list, whereas an object without a usable
  // name or description is just left out by importTool(). An empty list is valid.
  bool valid = tools != nullptr;
  if (valid)
    for (const auto& tool : *tools) valid = valid && tool.is_object();
  if (!valid) {
    Log::error(kTag, "Invalid tools/list response for " + id);
    stop();
    return {};
  }
  std::vector<ImportedTool> imported;
  for (const auto& tool : *tools)
    if (auto made = importTool(tool)) imported.push_back(std::move(*made));
  Log::info(kTag, "Mounted " + id + " with " + std::to_string(imported.size()) + " tools");
  return imported;
}

std::optional<ImportedTool> ExtensionClient::importTool(const json& tool) const {
  auto name = tool.find("name");
  auto description = tool.find("description");
  if (name == tool.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
    return std::nullopt;
  // Required even if the manifest replaces the text, since this check comes before the replacement
  // is looked up.
  if (description == tool.end() || !description->is_string() ||
      description->get_ref<const std::string&>().empty())
    return std::nullopt;
  ImportedTool imported;
  imported.extensionId = manifest_.id;
  imported.extensionDescription = manifest_.description;
  imported.upstreamName = name->get<std::string>();
  imported.qualifiedName = "ext." + manifest_.id + "." + imported.upstreamName;
  auto replacement = manifest_.toolDescriptions.find(imported.upstreamName);
  // The key decides, not the text: an empty replacement still overrides the child's description.
  imported.overrideDescription = replacement != manifest_.toolDescriptions.end();
  imported.description =
      imported.overrideDescription ? replacement->second : description->get<std::string>();
  auto schema = tool.find("inputSchema");
  imported.inputSchema =
      schema != tool.end() && schema->is_object() ? *schema : defaultInputSchema();
  return imported;
}

json ExtensionClient::callTool(const std::string& upstreamName, const json& arguments) {
  const std::string& id = manifest_.id;
  auto notRunning = [&] {
    std::lock_guard guard(lock_);
    return !running_ || !process_ || outputEnded_ || process_->poll();
  };
  if (notRunning()) return {{"error", "extension '" + id + "' is not running"}};
  auto response = request("tools/call", {{"name", upstreamName}, {"arguments", arguments}},
                          timeouts_.call);
  // Asked again because the child may have ended during the request. No answer from one that still
  // runs, a failed write included, is reported as a time-out.
  if (!response && notRunning()) return {{"error", "extension '" + id + "' is not running"}};
  if (!response) return {{"error", "extension '" + id + "' timed out calling " + upstreamName}};
  if (auto error = response->find("error"); error != response->end() && error->is_object()) {
    auto message = error->find("message");
    std::string text = message != error->end() && message->is_string()
                           ? message->get<std::string>()
                           : "unknown extension error";
    return {{"error", "extension '" + id + "': " + text}};
  }
  if (auto result = response->find("result"); result != response->end() && result->is_object())
    return {{"__mcp_result__", *result}};
  return {{"error", "extension '" + id + "' returned an invalid result for " + upstreamName}};
}

}  // namespace vexa
