/*
 * Finds an installed Electron application, asks its running instances to quit, starts it again
 * with a DevTools channel and makes one of its pages the session's current tab. The channel is a
 * pipe owned by the launcher or, when a user setting allows it, a debug port; past the launch both
 * are used through the same two functions. Earlier instances are matched by resolved program path
 * and start time before they are signalled. Attach and detach hold the same tab operation lock,
 * and detach drops the connection, clears the state, stops the launched instance and removes the
 * registry entry.
 */
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "base/error_result.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/user_defaults.h"
#include "browser/cdp_bridge.h"
#include "browser/cdp_registry.h"
#include "browser/process_table.h"
#include "platform/platform.h"
#include "platform/workspace.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kTag = "cdp-bridge";
constexpr int kQuitRounds = 20;
constexpr auto kQuitPause = 100ms;
constexpr auto kKillSettle = 300ms;
// 60 pauses of 250 ms make 15 s. The pipe launch gets that product as its limit, while the port
// error spells out 15s in its text and has to be changed along with these.
constexpr int kDevToolsProbes = 60;
constexpr auto kDevToolsPause = 250ms;
constexpr auto kPageDeadline = 15s;
constexpr auto kPagePause = 500ms;

constexpr const char* kElectronPortSetting = "vexa_electron_debug_port";

using base::error;

// "pid 123, name" for a message, the name from the process's command line.
std::string processName(pid_t pid) {
  std::string text = "pid " + std::to_string(pid);
  auto args = process_table::arguments(pid);
  if (args && !args->empty() && !args->front().empty()) text += ", " + fs::path(args->front()).filename().string();
  return text;
}

std::optional<platform::InstalledApplication> installedApplication(const std::string& bundleID) {
  if (!platform::isInstalled<platform::Workspace>()) return std::nullopt;
  for (auto& app : platform::get<platform::Workspace>()->installedApplications())
    if (app.id == bundleID) return app;
  return std::nullopt;
}

std::optional<fs::path> realPath(const fs::path& path) {
  std::error_code ec;
  auto real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

// A process of this user that runs the program: its own executable, or the
// script an interpreter was given to run (a wrapper script's shell).
bool runsProgram(pid_t pid, const fs::path& program) {
  auto owner = process_table::owner(pid);
  // An owner that cannot be read counts as another user, which keeps such a process from being
  // signalled.
  if (!owner || *owner != ::geteuid()) return false;
  if (realPath("/proc/" + std::to_string(pid) + "/exe") == program) return true;
  auto args = process_table::arguments(pid);
  // For "/bin/sh /opt/app/run" the second argument is the program. A relative one is refused,
  // since it would be resolved against this process's working directory, not the other's.
  return args && args->size() >= 2 && (*args)[1].starts_with("/") && realPath((*args)[1]) == program;
}

std::vector<pid_t> instancesOf(const fs::path& program) {
  std::vector<pid_t> pids;
  // This process is left out, so an attach cannot ask its own process to quit.
  for (const auto& process : process_table::allProcesses())
    if (process.pid != ::getpid() && runsProgram(process.pid, program)) pids.push_back(process.pid);
  return pids;
}

// The instance of the program that the listener is, or that started it.
std::optional<pid_t> instanceHolding(pid_t listener, const fs::path& program) {
  pid_t pid = listener;
  // With wrapper 100 having started browser 120, which listens, 120 does not match, its parent 100
  // does, and 100 is returned. The walk ends before pid 1, and the depth limit ends it should the
  // parents read along the way ever form a loop.
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    if (runsProgram(pid, program)) return pid;
    auto parent = process_table::parentOf(pid);
    if (!parent) break;
    pid = *parent;
  }
  return std::nullopt;
}

// Signals the process only while it is still the one that was examined.
void signalIfSame(pid_t pid, std::optional<uint64_t> start, const fs::path& program, int signal) {
  // A pid can be reused once its process is gone; the start time read earlier tells the old
  // process from a newcomer with the same number.
  if (process_table::startTime(pid) == start && runsProgram(pid, program)) ::kill(pid, signal);
}

}  // namespace

json CDPBridge::attachElectron(const std::string& bundleID, const std::optional<std::string>& appName) {
  std::lock_guard operation(tabOperationLock_);
  const uint16_t port = defaultPort;
  const std::string name = appName && !appName->empty() ? *appName : bundleID;
  const std::string portText = std::to_string(port);
  // A debug port on 127.0.0.1 is open to every local user; only a user who
  // accepts that gets one, everyone else the DevTools pipe.
  const bool overPort = base::UserDefaults::standard().boolean(kElectronPortSetting);

  // The application is located first: what holds the port is ended only when
  // it is an earlier instance of this same application.
  auto app = installedApplication(bundleID);
  if (!app) return error("Could not locate app with desktop-entry id " + bundleID);
  std::optional<fs::path> executable;
  if (!app->argv.empty())
    if (auto found = base::findExecutable(app->argv.front())) executable = realPath(*found);
  // Reached with an empty command, a program that is not found or a path that does not resolve.
  // Past here app->argv has a first element, which the relaunch relies on.
  if (!executable) return error("No executable found inside " + app->location);

  if (overPort) {
    // Asked before portListenerPid, because a listener of another user may belong to a process
    // this user cannot see.
    if (auto foreign = process_table::foreignListenerUid(port))
      return error("port " + portText + " is held by another user's process (uid " + std::to_string(*foreign) + ")");
  }
  if (auto holder = overPort ? portListenerPid(port) : std::nullopt) {
    auto instance = instanceHolding(*holder, *executable);
    if (!instance) {
      // The port is not ours to clear; the application's next session gets the next port.
      auto& registry = CDPRegistry::shared();
      for (const auto& id : registry.bundleIDs())
        if (id == bundleID && registry.bridgeFor(id).get() == this) registry.remove(bundleID);
      return error("port " + portText + " is held by another process (" + processName(*holder) + ")");
    }
    // Read before the first signal, so that the later SIGKILL is still meant for the same process.
    auto start = process_table::startTime(*instance);
    Log::info(kTag, "Terminating lingering CDP process " + std::to_string(*instance) + " on port " + portText);
    signalIfSame(*instance, start, *executable, SIGTERM);
    bool cleared = false;
    for (int round = 0; round < kQuitRounds && !cleared; ++round) {
      if (!(cleared = !portListenerPid(port))) std::this_thread::sleep_for(kQuitPause);
    }
    if (!cleared) {
      signalIfSame(*instance, start, *executable, SIGKILL);
      std::this_thread::sleep_for(kKillSettle);
    }
  }

  // Also finds instances without a debug port. An Electron application may allow one instance
  // only, and then a second launch hands over to the first and exits.
  auto running = instancesOf(*executable);
  std::vector<std::pair<pid_t, std::optional<uint64_t>>> quitting;
  for (pid_t pid : running) quitting.emplace_back(pid, process_table::startTime(pid));
  for (auto& [pid, start] : quitting) signalIfSame(pid, start, *executable, SIGTERM);
  bool quit = quitting.empty();
  for (int round = 0; round < kQuitRounds && !quit; ++round) {
    quit = true;
    // A pid that now has another start time belongs to a new process, so the old one counts as
    // gone.
    for (auto& [pid, start] : quitting)
      if (process_table::exists(pid) && process_table::startTime(pid) == start) quit = false;
    if (!quit) std::this_thread::sleep_for(kQuitPause);
  }
  // Unlike the holder of the port, these instances are not killed; the attach goes on beside them.
  if (!quit) Log::info(kTag, "warning: " + bundleID + " still running after terminate \u2014 proceeding anyway");

  std::vector<std::string> argv = app->argv;
  argv.front() = executable->string();
  std::function<std::vector<json>()> targets;
  std::function<Result<std::shared_ptr<CDPClient>>(const std::string&, const json&)> connect;
  if (overPort) {
    argv.push_back("--remote-debugging-port=" + portText);
    auto started = base::spawnDetached(argv);
    if (!started) return error("Failed to launch " + executable->string() + ": " + started.error());
    pid_t pid = *started;
    // The endpoint counts only when the relaunched process (or one it started)
    // listens there, not whatever else bound the port in the meantime.
    bool exposed = false;
    for (int probe = 0; probe < kDevToolsProbes && !exposed; ++probe)
      if (!(exposed = CDPChromeLauncher::debugPortAnswersFrom(port, pid))) std::this_thread::sleep_for(kDevToolsPause);
    // Handed to the launcher before the check on exposed, so that terminate has a process to stop
    // on failure.
    launcher_.adoptReattached(port, pid);
    if (!exposed) {
      launcher_.terminate();
      std::string message = name + " did not expose CDP on port " + portText + " within 15s";
      if (auto foreign = process_table::foreignListenerUid(port))
        message += ": the port is held by another user's process (uid " + std::to_string(*foreign) + ")";
      else if (auto holder = portListenerPid(port); holder && !process_table::isSelfOrDescendant(*holder, pid))
        message += ": the port is held by another process (" + processName(*holder) + ")";
      return error(message);
    }
    targets = [port] { return CDPClient::fetchTargets(port); };
    // Over the port the target carries its own WebSocket address and the id is not needed; over
    // the pipe it is the other way round.
    connect = [](const std::string&, const json& target) -> Result<std::shared_ptr<CDPClient>> {
      auto client = std::make_shared<CDPClient>();
      auto socketURL = base::textField(target, "webSocketDebuggerUrl");
      if (!socketURL || !client->connect(*socketURL)) return Error{"no WebSocket"};
      return client;
    };
  } else {
    auto launched = launcher_.launchOverPipe(argv, kDevToolsProbes * kDevToolsPause);
    if (!launched)
      return error(name + " did not answer over the DevTools pipe (" + launched.error() +
                   "); Vexa does not open a debug port, which every local user could reach. To allow one, set \"" +
                   kElectronPortSetting + "\": true in ~/.vexa/defaults.json");
    targets = [this] { return launcher_.targets(); };
    connect = [this](const std::string& targetId, const json&) { return launcher_.connectToTarget(targetId); };
  }

  std::optional<json> choice;
  auto deadline = std::chrono::steady_clock::now() + kPageDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<json> firstPage;
    bool web = false;
    for (const auto& target : targets()) {
      if (base::textField(target, "type") != "page") continue;
      if (!firstPage) firstPage = target;
      auto url = base::textField(target, "url").value_or("");
      if (url.starts_with("http://") || url.starts_with("https://")) {
        choice = target;
        web = true;
        break;
      }
    }
    if (web) break;
    choice = firstPage;
    std::this_thread::sleep_for(kPagePause);
  }
  auto targetId = choice ? base::textField(*choice, "id") : std::nullopt;
  if (!targetId) {
    launcher_.terminate();
    return error(name + " is on CDP but exposed no page target");
  }
  auto client = connect(*targetId, *choice);
  if (!client) {
    launcher_.terminate();
    return error("Failed to connect CDP " + std::string(overPort ? "WebSocket" : "session") + " to " + name +
                 " page target");
  }
  // Prepared before it enters the state, where other callers can pick it up.
  agentWorld_.prepareConnection(*client);
  auto previous = withState([&](State& s) {
    auto old = std::exchange(s.client, *client);
    s.ownedTargetIds.insert(*targetId);
    s.currentTargetId = *targetId;
    s.electronBundleID = bundleID;
    return old;
  });
  if (previous && previous != *client) previous->disconnect();
  CDPRegistry::shared().setActive(bundleID);

  tabs_.waitForLoad(5);
  json byValue = {{"returnByValue", true}};
  byValue["expression"] = "window.location.href";
  // An evaluation that yields no string leaves the address or title empty and does not fail the
  // attach.
  std::string url = evaluatedString((*client)->send("Runtime.evaluate", byValue)).value_or("");
  byValue["expression"] = "document.title";
  std::string title = evaluatedString((*client)->send("Runtime.evaluate", byValue)).value_or("");
  withState([&](State& s) {
    s.pageUrl = url;
    s.pageTitle = title;
  });

  Log::info(kTag, "Attached to Electron app " + bundleID + (overPort ? " on port " + portText : " over its pipe") +
                      ", target " + *targetId);
  return json{{"status", "attached"},
              {"transport", "cdp-electron"},
              {"bundle_id", bundleID},
              {"app", name},
              {"port", overPort ? json(port) : json(nullptr)},
              {"target_id", *targetId},
              {"url", url},
              {"title", title},
              {"hint",
               "This session is driving an Electron app via CDP. Use `web scan` / `web action` / `web run_js` as you "
               "would on a Chrome page. `session end` will terminate the debug instance."}};
}

void CDPBridge::detachElectron() {
  std::optional<std::string> bundleID;
  {
    std::lock_guard operation(tabOperationLock_);
    auto client = withState([&](State& s) {
      // The id is copied here because the state is cleared before the registry entry is removed;
      // without an attached application it stays empty and the registry is left alone.
      bundleID = s.electronBundleID;
      return std::exchange(s.client, nullptr);
    });
    if (client) client->disconnect();
    resetPageState();
    withState([](State& s) {
      s.ownedTargetIds.clear();
      s.currentTargetId.reset();
      s.electronBundleID.reset();
    });
    // Still under the lock, so an attach that follows cannot have its new instance stopped by this
    // call.
    launcher_.terminate();
  }
  // Removing may drop the registry's hold on this session: outside its own lock.
  if (bundleID) CDPRegistry::shared().remove(*bundleID);
  Log::info(kTag, "Detached Electron CDP session");
}

}  // namespace vexa
