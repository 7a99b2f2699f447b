#include "browser/cdp_chrome_launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "app/log.h"
#include "base/paths.h"
#include "base/process.h"
#include "browser/cdp_client.h"
#include "browser/process_table.h"
#include "platform/platform.h"
#include "platform/workspace.h"

extern char** environ;

namespace vexa {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kDebugPortWait = 15s;
constexpr auto kProbePause = 300ms;
constexpr int kCrashWarningFrom = 3;
constexpr auto kKillDelay = 1s;
constexpr auto kProfileMaxAge = std::chrono::hours(24 * 7);
constexpr const char* kTag = "cdp-launch";

std::atomic<int> crashCount{0};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

// Whether one argument names a user data directory inside root.
bool runsFromProfilesRoot(const std::vector<std::string>& arguments, const std::string& root) {
  const std::string flag = "--user-data-dir=";
  for (const auto& arg : arguments) {
    if (arg.rfind(flag, 0) != 0) continue;
    std::string dir = arg.substr(flag.size());
    if (dir == root || dir.rfind(root + "/", 0) == 0) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& a : arguments) line += (line.empty() ? "" : " ") + a;
  return line;
}

// A process that this launcher adopted, re-checked before every signal: the
// same id and start time, and still ours to signal.
bool isSameProcess(pid_t pid, std::optional<uint64_t> start) {
  if (!process_table::exists(pid)) return false;
  auto owner = process_table::owner(pid);
  return owner && *owner == ::geteuid() && start && process_table::startTime(pid) == start;
}

std::string causeOf(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status);
}

std::string formatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace

// The browser this launcher started. Until it is reaped its id cannot pass
// to another process, so signals to it need no further check.
struct CDPChromeLauncher::ChromeProcess {
  pid_t pid = 0;
  std::mutex lock;
  std::optional<int> status;  // raw wait status once reaped; guarded by lock

  bool running() {
    std::lock_guard guard(lock);
    return runningLocked();
  }
  bool runningLocked() {
    if (status) return false;
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) status = st;
    return !status;
  }
  std::optional<int> exitStatus() {
    std::lock_guard guard(lock);
    runningLocked();
    return status;
  }
  void kill(int signal) {
    std::lock_guard guard(lock);
    if (runningLocked()) ::kill(pid, signal);
  }
  // Collects the exit of a killed process so it does not linger as a zombie.
  void reap(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  }
};

const std::vector<std::string>& CDPChromeLauncher::chromeCandidates() {
  static const std::vector<std::string> candidates = {"google-chrome-stable", "google-chrome", "chromium",
                                                      "chromium-browser"};
  return candidates;
}

std::string CDPChromeLauncher::profilesRoot() { return (base::supportDir() / "cdp-profiles").string(); }

std::string CDPChromeLauncher::profileDirectory() { return profilesRoot() + "/default"; }

int CDPChromeLauncher::consecutiveCrashes() { return crashCount; }

std::optional<std::string> CDPChromeLauncher::findChromeBinary() {
  for (const auto& name : chromeCandidates())
    if (auto path = base::findExecutable(name)) return path->string();
  return std::nullopt;
}

std::optional<uint16_t> CDPChromeLauncher::fail(std::string message) {
  Log::error(kTag, message);
  std::lock_guard guard(stateLock_);
  lastLaunchError_ = std::move(message);
  return std::nullopt;
}

std::vector<std::string> CDPChromeLauncher::chromeArguments(uint16_t port, const std::string& profile) {
  std::vector<std::string> args = {
      "--remote-debugging-port=" + std::to_string(port),
      "--user-data-dir=" + profile,
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-sync",
      "--disable-extensions",
      "--disable-background-networking",
      "--disable-client-side-phishing-detection",
      "--disable-component-update",
  };
  if (!hasDisplay()) {
    args.push_back("--headless=new");
    args.push_back("--disable-gpu");
  }
  // The browser's sandbox refuses to run as root.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  return args;
}

std::optional<uint16_t> CDPChromeLauncher::launch(uint16_t basePort, bool resetProfile) {
  std::lock_guard operation(operationLock_);
  {
    std::lock_guard guard(stateLock_);
    lastLaunchError_.reset();
  }

  auto executable = findChromeBinary();
  if (!executable)
    return fail("Google Chrome is not installed. Install Chrome from www.google.com/chrome/ and retry.");

  uint16_t port = findFreePort(basePort);
  if (port == 0)
    return fail("No available debug port in " + std::to_string(basePort) + ".." + std::to_string(basePort + 9) +
                ". Close any stray Chrome/DevTools instances on those ports and retry.");

  std::string profile = profileDirectory();
  std::error_code ec;
  if (resetProfile && fs::exists(fs::symlink_status(profile, ec))) {
    std::string backup = profile + ".bak-" + std::to_string(std::time(nullptr));
    fs::rename(profile, backup, ec);
    if (!ec) Log::info(kTag, "Rotated profile: default \u2192 " + backup);
    else Log::error(kTag, "Profile rotation failed: " + ec.message() + " \u2014 continuing anyway");
  }
  fs::create_directories(profile, ec);

  std::vector<std::string> argv = {*executable};
  for (auto& a : chromeArguments(port, profile)) argv.push_back(std::move(a));
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto started = Clock::now();
  pid_t pid = 0;
  int spawnError = ::posix_spawn(&pid, executable->c_str(), &actions, &attributes, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawnError != 0) return fail(std::string("Could not spawn Chrome process: ") + std::strerror(spawnError));

  auto process = std::make_shared<ChromeProcess>();
  process->pid = pid;
  {
    std::lock_guard guard(stateLock_);
    process_ = process;
    port_ = port;
    userDataDir_ = profile;
  }

  switch (waitForDebugPort(*process, port, kDebugPortWait)) {
    case Outcome::ready:
      crashCount = 0;
      Log::info(kTag, "Chrome launched on port " + std::to_string(port) + ", profile: default");
      return port;
    case Outcome::crashed: {
      int count = ++crashCount;
      std::string elapsed = formatSeconds(std::chrono::duration<double>(Clock::now() - started).count());
      std::string cause = causeOf(process->exitStatus().value_or(0));
      std::string message =
          "Vexa's automation Chrome crashed on launch (pid " + std::to_string(pid) + " exited after " + elapsed +
          "s via " + cause + "). The profile at " + profile +
          " is likely corrupt \u2014 common after a force-quit, Chrome auto-update, or macOS update. Vexa's profile "
          "is separate from your personal Chrome, so rotating it is safe.\n\nFix options:\n  \u2022 Pass "
          "`reset_profile: true` to web/session start \u2014 Vexa will rotate it automatically.\n  \u2022 Or from a "
          "terminal:  mv \"" +
          profile + "\" \"" + profile + ".bak-$(date +%s)\"  and retry.";
      if (count >= kCrashWarningFrom)
        message += "\n\nThis is the " + std::to_string(count) +
                   "rd consecutive crash on this profile \u2014 `reset_profile: true` is strongly recommended.";
      Log::error(kTag, "Chrome crashed (" + cause + ") after " + elapsed + "s on profile " + profile);
      std::lock_guard guard(stateLock_);
      lastLaunchError_ = message;
      process_.reset();
      port_ = 0;
      return std::nullopt;
    }
    case Outcome::timeout: {
      std::string message = "Chrome started (pid " + std::to_string(pid) + ") but the debug port " +
                            std::to_string(port) +
                            " never responded within 15s. The process is still running \u2014 try session start "
                            "again, or check if Chrome is stuck on a dialog / profile picker.";
      Log::error(kTag, message);
      {
        std::lock_guard guard(stateLock_);
        lastLaunchError_ = message;
      }
      break;
    }
  }
  terminateLocked();
  return std::nullopt;
}

CDPChromeLauncher::Outcome CDPChromeLauncher::waitForDebugPort(ChromeProcess& process, uint16_t port,
                                                               std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    if (Clock::now() >= deadline) return Outcome::timeout;
    if (!process.running()) return Outcome::crashed;
    if (CDPClient::fetchVersion(port)) return Outcome::ready;
    std::this_thread::sleep_for(kProbePause);
  }
}

bool CDPChromeLauncher::isRunning() {
  std::lock_guard guard(stateLock_);
  if (process_) return process_->running();
  if (reattachedPid_) return process_table::exists(*reattachedPid_);
  return false;
}

std::optional<pid_t> CDPChromeLauncher::pid() {
  std::lock_guard guard(stateLock_);
  if (process_ && process_->running()) return process_->pid;
  if (reattachedPid_ && process_table::exists(*reattachedPid_)) return reattachedPid_;
  return std::nullopt;
}

uint16_t CDPChromeLauncher::port() {
  std::lock_guard guard(stateLock_);
  return port_;
}

std::string CDPChromeLauncher::userDataDir() {
  std::lock_guard guard(stateLock_);
  return userDataDir_;
}

std::optional<std::string> CDPChromeLauncher::lastLaunchError() {
  std::lock_guard guard(stateLock_);
  return lastLaunchError_;
}

void CDPChromeLauncher::terminate() {
  std::lock_guard operation(operationLock_);
  terminateLocked();
}

void CDPChromeLauncher::terminateLocked() {
  std::shared_ptr<ChromeProcess> process;
  std::optional<pid_t> adopted;
  std::optional<uint64_t> adoptedStart;
  {
    std::lock_guard guard(stateLock_);
    process = std::exchange(process_, nullptr);
    adopted = std::exchange(reattachedPid_, std::nullopt);
    adoptedStart = std::exchange(reattachedStart_, std::nullopt);
    port_ = 0;
  }
  if (process) process->kill(SIGTERM);
  bool signalAdopted = adopted && *adopted > 0 && isSameProcess(*adopted, adoptedStart);
  if (signalAdopted) ::kill(*adopted, SIGTERM);
  if (!process && !signalAdopted) return;
  // The follow-up holds only what was taken now, so a browser started in the
  // meantime is never touched.
  std::thread([process, adopted, adoptedStart, signalAdopted] {
    std::this_thread::sleep_for(kKillDelay);
    if (signalAdopted && isSameProcess(*adopted, adoptedStart)) ::kill(*adopted, SIGKILL);
    if (process) {
      process->kill(SIGKILL);
      process->reap(2s);
    }
  }).detach();
}

void CDPChromeLauncher::adoptReattached(uint16_t port, pid_t pid) {
  std::lock_guard operation(operationLock_);
  std::lock_guard guard(stateLock_);
  process_.reset();
  port_ = port;
  reattachedPid_ = pid >= 1 ? std::optional<pid_t>(pid) : std::nullopt;
  reattachedStart_ = pid >= 1 ? process_table::startTime(pid) : std::nullopt;
  userDataDir_.clear();
  Log::info(kTag, "Reattached to existing CDP Chrome on port " + std::to_string(port) + " (pid " +
                      std::to_string(pid) + ")");
}

bool CDPChromeLauncher::isPortInUse(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  bool inUse = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return inUse;
}

uint16_t CDPChromeLauncher::findFreePort(uint16_t base) {
  for (int offset = 0; offset < kPortsExamined; ++offset) {
    int candidate = base + offset;
    if (candidate > 65535) break;
    auto port = static_cast<uint16_t>(candidate);
    if (!CDPClient::fetchVersion(port) && !isPortInUse(port)) return port;
  }
  return 0;
}

bool CDPChromeLauncher::isUserChromeProcess(const std::vector<std::string>& arguments, const std::string& root) {
  if (arguments.empty()) return false;
  static const std::vector<std::string> mainExecutables = {"chrome", "chromium", "chromium-browser", "google-chrome",
                                                           "google-chrome-stable"};
  std::string program = fs::path(arguments[0]).filename().string();
  if (std::find(mainExecutables.begin(), mainExecutables.end(), program) == mainExecutables.end()) return false;
  std::string line = joined(arguments);
  return line.find("--type=") == std::string::npos && line.find(root) == std::string::npos;
}

bool CDPChromeLauncher::scanUserChromeProcesses(const std::string& root) {
  for (const auto& process : process_table::allProcesses())
    if (isUserChromeProcess(process.arguments, root)) return true;
  return false;
}

bool CDPChromeLauncher::isUserChromeRunning() {
  std::string root = profilesRoot();
  if (scanUserChromeProcesses(root)) return true;
  if (!platform::isInstalled<platform::Workspace>()) return false;
  for (const auto& app : platform::get<platform::Workspace>()->runningApplications()) {
    std::string id = lower(app.bundleIdentifier.value_or(""));
    if (id.find("chrome") == std::string::npos && id.find("chromium") == std::string::npos) continue;
    if (app.processIdentifier >= 1 && isOwnedProfileProcess(app.processIdentifier, root)) continue;
    if (!app.bundleURL) return true;
    if (app.bundleURL->find(root) != std::string::npos) continue;
    return true;
  }
  return false;
}

bool CDPChromeLauncher::isOwnedProfileProcess(pid_t pid, const std::string& root) {
  auto owner = process_table::owner(pid);
  if (!owner || *owner != ::geteuid()) return false;
  auto arguments = process_table::arguments(pid);
  return arguments && runsFromProfilesRoot(*arguments, root);
}

std::optional<pid_t> CDPChromeLauncher::listenerPid(uint16_t port) { return process_table::listenerPid(port); }

std::optional<std::pair<uint16_t, pid_t>> CDPChromeLauncher::findReattachablePort(uint16_t base, int count) {
  std::string root = profilesRoot();
  for (int offset = 0; offset < count; ++offset) {
    int candidate = base + offset;
    if (candidate > 65535) break;
    auto port = static_cast<uint16_t>(candidate);
    if (!CDPClient::fetchVersion(port)) continue;
    pid_t pid = listenerPid(port).value_or(0);
    if (pid > 0 && isOwnedProfileProcess(pid, root)) return std::make_pair(port, pid);
    Log::info(kTag, "Skipping CDP port " + std::to_string(port) + " \u2014 not owned by Vexa profile");
  }
  return std::nullopt;
}

bool CDPChromeLauncher::waitForPort(uint16_t port, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    if (Clock::now() >= deadline) return false;
    if (CDPClient::fetchVersion(port)) return true;
    std::this_thread::sleep_for(kProbePause);
  }
}

void CDPChromeLauncher::purgeOldProfiles(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator entries(root, ec);
  if (ec) return;
  auto cutoff = std::chrono::system_clock::now() - kProfileMaxAge;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (name.rfind("cdp-", 0) != 0) continue;
    struct statx st{};
    if (::statx(AT_FDCWD, entry.path().c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0 ||
        !(st.stx_mask & STATX_BTIME))
      continue;
    auto created = std::chrono::system_clock::from_time_t(st.stx_btime.tv_sec);
    if (created >= cutoff) continue;
    std::error_code removeError;
    fs::remove_all(entry.path(), removeError);
    Log::info(kTag, "Removed old profile " + name);
  }
}

}  // namespace vexa
