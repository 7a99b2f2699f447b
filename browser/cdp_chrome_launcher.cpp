/*
 * Starts the automation browser with its DevTools connection on a pair of pipes, or adopts one
 * that already listens on a port, and ends either kind. Launching, adopting and terminating hold
 * operationLock_ throughout, so they run one at a time; stateLock_ is taken inside it, only for
 * short reads and writes of the fields, so a status query need not wait out a launch. Target
 * listing and attaching go over the pipe connection when there is one and over the port otherwise.
 * A process is signalled only through the handle of a started child or after an adopted one's
 * identity is checked again.
 */
#include "browser/cdp_chrome_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/log.h"
#include "base/process.h"
#include "browser/cdp_client.h"
#include "browser/chrome_profile.h"
#include "browser/process_table.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The launch error for a silent browser spells this out as "15s", so the two must change together.
constexpr auto kDevToolsWait = 15s;
// How long a browser still busy starting on a starved processor is waited for.
constexpr auto kBusyStartLimit = 60s;
// Used both for a killed predecessor to disappear and for a browser that closed its pipe early to
// finish exiting.
constexpr auto kExitAfterHangUp = 2s;
constexpr int kCrashWarningFrom = 3;
// The time between SIGTERM and SIGKILL when a browser is terminated.
constexpr auto kKillDelay = 1s;
constexpr const char* kTag = "cdp-launch";

// Shared by all launchers in the process, whose locks do not exclude each other, hence atomic. A
// successful launch() sets it back to 0; launchOverPipe() leaves it alone.
std::atomic<int> crashCount{0};

// A variable that is set but empty counts as absent, so DISPLAY="" with no WAYLAND_DISPLAY leads
// to a headless browser.
bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

// A process that this launcher adopted, re-checked before every signal: the
// same id and start time, and still ours to signal.
bool isSameProcess(pid_t pid, std::optional<uint64_t> start) {
  if (!process_table::exists(pid)) return false;
  auto owner = process_table::owner(pid);
  // Without a recorded start time the answer is no, so a process whose start could not be read at
  // adoption is never signalled.
  return owner && *owner == ::geteuid() && start && process_table::startTime(pid) == start;
}

// One decimal, as in "3.0" for 3.04.
std::string formatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// The two pipes of --remote-debugging-pipe: the browser reads commands on its
// descriptor 3 and writes replies and events on its descriptor 4.
struct DevToolsPipes {
  // -1 marks an end that is closed or handed on, which closeOne then skips.
  int toBrowser[2] = {-1, -1};
  int fromBrowser[2] = {-1, -1};
  // Close-on-exec keeps the ends from leaking into other children; the browser gets its two
  // through extraFds. If the second pipe fails, the destructor still closes the first.
  bool open() { return ::pipe2(toBrowser, O_CLOEXEC) == 0 && ::pipe2(fromBrowser, O_CLOEXEC) == 0; }
  // This process must drop its copies after the start: while it held the write end of fromBrowser,
  // the browser's exit would never show as end of file on the read end.
  void closeBrowserEnds() {
    for (int* fd : {&toBrowser[0], &fromBrowser[1]}) closeOne(*fd);
  }
  ~DevToolsPipes() {
    for (int* fd : {&toBrowser[0], &toBrowser[1], &fromBrowser[0], &fromBrowser[1]}) closeOne(*fd);
  }
  static void closeOne(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

// The browser this launcher started. Until it is reaped its id cannot pass
// to another process, so signals to it need no further check.
struct CDPChromeLauncher::ChromeProcess {
  // Members are initialised in declaration order, so pid must stay declared before process: it is
  // read from the subprocess before that is moved away.
  explicit ChromeProcess(base::Subprocess started) : pid(started.pid()), process(std::move(started)) {}
  const pid_t pid;

  // Polling is what reaps the child. Sharing the lock with kill() keeps one thread from reaping it
  // while another is in the middle of sending a signal.
  bool reaped() {
    std::lock_guard guard(lock);
    return process.poll().has_value();
  }
  // Neither reaped nor on its way out.
  bool running() { return !reaped() && !process_table::isExiting(pid); }
  void kill(int signal) {
    std::lock_guard guard(lock);
    process.signal(signal);
  }
  // Waits up to the limit for the process to end.
  bool waitExit(std::chrono::milliseconds limit) {
    // A limit of 0 ms checks once and returns. The lock is taken for each poll and not across the
    // sleep, so another thread can still send a signal during the wait.
    auto deadline = Clock::now() + limit;
    while (!reaped()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // "signal 11" or "exit 0", once it has ended.
  std::string cause() {
    std::lock_guard guard(lock);
    if (auto signal = process.endingSignal()) return "signal " + std::to_string(*signal);
    // Polls directly, since reaped() would lock the same mutex again.
    return "exit " + std::to_string(process.poll().value_or(0));
  }

 private:
  std::mutex lock;
  base::Subprocess process;  // guarded by lock
};

const std::vector<std::string>& CDPChromeLauncher::chromeCandidates() {
  // In order of preference: findChromeBinary() takes the first name that is found.
  static const std::vector<std::string> candidates = {"google-chrome-stable", "google-chrome", "chromium",
                                                      "chromium-browser"};
  return candidates;
}

int CDPChromeLauncher::consecutiveCrashes() { return crashCount; }

std::optional<std::string> CDPChromeLauncher::findChromeBinary() {
  for (const auto& name : chromeCandidates())
    if (auto path = base::findExecutable(name)) return path->string();
  return std::nullopt;
}

// Takes stateLock_ itself, so a caller must not hold it. It returns false so that launch() can
// log, record and leave in one statement.
bool CDPChromeLauncher::fail(std::string message) {
  Log::error(kTag, message);
  std::lock_guard guard(stateLock_);
  lastLaunchError_ = std::move(message);
  return false;
}

std::vector<std::string> CDPChromeLauncher::chromeArguments(const std::string& profile) {
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile,
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-sync",
      "--disable-extensions",
      "--disable-background-networking",
      "--disable-client-side-phishing-detection",
      "--disable-component-update",
  };
  // With no display to open a window on, the browser has to run headless.
  if (!hasDisplay()) {
    args.push_back("--headless=new");
    args.push_back("--disable-gpu");
  }
  // The browser's sandbox refuses to run as root.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  return args;
}

// Blocks until the browser answers or is given up, and a terminate() from another thread waits
// that long too. After false, lastLaunchError() holds the reason; the old one is cleared first, so
// after success it is empty.
bool CDPChromeLauncher::launch(bool resetProfile) {
  std::lock_guard operation(operationLock_);
  {
    std::lock_guard guard(stateLock_);
    lastLaunchError_.reset();
  }

  auto executable = findChromeBinary();
  if (!executable)
    return fail("Google Chrome is not installed. Install Chrome from www.google.com/chrome/ and retry.");

  std::string profile = chrome_profile::profileDirectory();
  // Rotation comes before the directory is created, so the path exists for the new browser even if
  // rotating moved the old one away.
  if (resetProfile) chrome_profile::rotate(profile);
  std::error_code ec;
  fs::create_directories(profile, ec);
  chrome_profile::forgetOpenTabs(profile);

  // One that is ending still holds the profile: it goes before another starts on it.
  std::shared_ptr<ChromeProcess> ending;
  {
    std::lock_guard guard(stateLock_);
    ending = process_;
  }
  // The zero wait only asks whether the earlier process has been reaped. If not, it is killed
  // outright, running or ending, and given up to 2 s to go.
  if (ending && !ending->waitExit(0ms)) {
    ending->kill(SIGKILL);
    ending->waitExit(kExitAfterHangUp);
  }

  DevToolsPipes pipes;
  if (!pipes.open()) return fail("Could not spawn Chrome process: " + std::string(std::strerror(errno)));
  std::vector<std::string> argv = {*executable};
  for (auto& a : chromeArguments(profile)) argv.push_back(std::move(a));
  base::Subprocess::Options options;
  options.pipeStdin = options.pipeStdout = false;
  // The order matters: the command end must become descriptor 3 and the reply end descriptor 4.
  options.extraFds = {pipes.toBrowser[0], pipes.fromBrowser[1]};

  auto started = Clock::now();
  auto spawned = base::Subprocess::start(argv, options);
  pipes.closeBrowserEnds();
  if (!spawned) return fail("Could not spawn Chrome process: " + spawned.error());
  auto process = std::make_shared<ChromeProcess>(std::move(*spawned));
  pid_t pid = process->pid;
  {
    // Recorded before the wait for an answer, so pid() can already report the process. The port is
    // 0 because this browser is reached by pipe.
    std::lock_guard guard(stateLock_);
    process_ = process;
    port_ = 0;
    userDataDir_ = profile;
  }

  // On a busy machine the browser may need longer than the wait just to
  // start: it is given more while it keeps getting processor time, which
  // one stuck on a dialog does not.
  std::optional<uint64_t> ticks;
  // The first call has nothing to compare with, so any reading counts as busy. After that, 120
  // then 180 ticks asks for more time, while 180 then 180 does not, nor does an unreadable
  // counter. The 60 s limit runs from the start of the process.
  auto stillStarting = [pid, started, &ticks] {
    if (Clock::now() - started >= kBusyStartLimit) return false;
    auto now = process_table::cpuTicks(pid);
    bool busy = now && (!ticks || *now > *ticks);
    ticks = now;
    return busy;
  };
  auto browser = std::make_shared<CDPClient>();
  // The exchange leaves -1 behind, so the destructor of pipes does not close descriptors that
  // connectPipe has taken over.
  bool answered = browser->connectPipe(std::exchange(pipes.fromBrowser[0], -1),
                                       std::exchange(pipes.toBrowser[1], -1), kDevToolsWait, stillStarting);
  if (answered) {
    crashCount = 0;
    std::lock_guard guard(stateLock_);
    browser_ = std::move(browser);
    Log::info(kTag, "Chrome launched with a DevTools pipe, profile: default");
    return true;
  }

  // A browser that hung up its pipe is ending; one that keeps it open but
  // never answered is stuck.
  if (process->waitExit(Clock::now() - started < kDevToolsWait ? kExitAfterHangUp : 0ms)) {
    int count = ++crashCount;
    std::string elapsed = formatSeconds(std::chrono::duration<double>(Clock::now() - started).count());
    std::string cause = process->cause();
    std::string message =
        "Vexa's automation Chrome crashed on launch (pid " + std::to_string(pid) + " exited after " + elapsed +
        "s via " + cause + "). The profile at " + profile +
        " is likely corrupt \u2014 common after a force-quit, Chrome auto-update, or system update. Vexa's profile "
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
    // The process has been reaped, so the handle is dropped with nothing left to signal.
    process_.reset();
    return false;
  }
  fail("Chrome started (pid " + std::to_string(pid) +
       ") but its DevTools pipe never responded within 15s. The process is still running \u2014 try session start "
       "again, or check if Chrome is stuck on a dialog / profile picker.");
  // operationLock_ is already held here, so terminate(), which takes it, cannot be called instead.
  terminateLocked();
  return false;
}

// Runs the caller's command line with the pipe switch added. Unlike launch(), it allows no extra
// time for a busy start, and its failures go only into the returned Error, not into
// lastLaunchError() or the crash count.
Result<pid_t> CDPChromeLauncher::launchOverPipe(std::vector<std::string> argv, std::chrono::milliseconds wait) {
  std::lock_guard operation(operationLock_);
  terminateLocked();
  DevToolsPipes pipes;
  if (!pipes.open()) return Error{std::string("cannot make the DevTools pipes: ") + std::strerror(errno)};
  argv.push_back("--remote-debugging-pipe");
  base::Subprocess::Options options;
  options.pipeStdin = options.pipeStdout = false;
  options.extraFds = {pipes.toBrowser[0], pipes.fromBrowser[1]};
  auto spawned = base::Subprocess::start(argv, options);
  pipes.closeBrowserEnds();
  if (!spawned) return Error{spawned.error()};
  auto process = std::make_shared<ChromeProcess>(std::move(*spawned));
  {
    std::lock_guard guard(stateLock_);
    process_ = process;
    port_ = 0;
    // Any profile is part of the caller's arguments and is not known here, so none is reported.
    userDataDir_.clear();
  }
  auto browser = std::make_shared<CDPClient>();
  if (!browser->connectPipe(std::exchange(pipes.fromBrowser[0], -1), std::exchange(pipes.toBrowser[1], -1), wait)) {
    terminateLocked();
    // The cast drops fractions of a second: a wait of 1500 ms is reported as "1s".
    return Error{"no answer over the DevTools pipe within " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + "s"};
  }
  std::lock_guard guard(stateLock_);
  browser_ = std::move(browser);
  return process->pid;
}

bool CDPChromeLauncher::isRunning() {
  std::lock_guard guard(stateLock_);
  // A browser whose pipe hung up is ending, however long its process takes to go.
  if (process_) return process_->running() && browser_ && browser_->isConnected();
  // An adopted browser is judged by its process id alone; one adopted without an id counts as not
  // running, even though its port is kept.
  if (reattachedPid_) return process_table::exists(*reattachedPid_);
  return false;
}

std::optional<pid_t> CDPChromeLauncher::pid() {
  std::lock_guard guard(stateLock_);
  // Looks at the process and not the pipe, so a browser that has hung up but not yet begun to exit
  // still has a pid here while isRunning() says false.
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

std::shared_ptr<CDPClient> CDPChromeLauncher::browser() {
  std::lock_guard guard(stateLock_);
  return browser_;
}

// Copies the connection and port under the lock and calls out without it, so a slow browser does
// not hold up the other readers. The copied pointer keeps the client object alive if the browser
// is terminated meanwhile. With neither a connection nor a port, the list is empty.
std::vector<json> CDPChromeLauncher::targets() {
  std::shared_ptr<CDPClient> browser;
  uint16_t port;
  {
    std::lock_guard guard(stateLock_);
    browser = browser_;
    port = port_;
  }
  if (browser) return browser->listTargets();
  if (port) return CDPClient::fetchTargets(port);
  return {};
}

Result<std::shared_ptr<CDPClient>> CDPChromeLauncher::connectToTarget(const std::string& targetId) {
  std::shared_ptr<CDPClient> browser;
  uint16_t port;
  {
    std::lock_guard guard(stateLock_);
    browser = browser_;
    port = port_;
  }
  if (browser) return browser->attachToTarget(targetId);
  if (!port) return Error{"No browser is running"};
  for (const auto& target : CDPClient::fetchTargets(port)) {
    if (target.value("id", "") != targetId) continue;
    auto client = std::make_shared<CDPClient>();
    if (client->connect(target.value("webSocketDebuggerUrl", ""))) return client;
    // The id has been found, so a failed connection ends the search and gives the same error as a
    // missing target.
    break;
  }
  return Error{"Failed to connect to target " + targetId};
}

void CDPChromeLauncher::terminate() {
  std::lock_guard operation(operationLock_);
  terminateLocked();
}

// The caller must hold operationLock_. Everything is taken out of the fields in one step, so a
// second call finds nothing to signal and returns; the last error and the profile path stay
// readable.
void CDPChromeLauncher::terminateLocked() {
  std::shared_ptr<ChromeProcess> process;
  std::shared_ptr<CDPClient> browser;
  std::optional<pid_t> adopted;
  std::optional<uint64_t> adoptedStart;
  {
    std::lock_guard guard(stateLock_);
    process = std::exchange(process_, nullptr);
    browser = std::exchange(browser_, nullptr);
    adopted = std::exchange(reattachedPid_, std::nullopt);
    adoptedStart = std::exchange(reattachedStart_, std::nullopt);
    port_ = 0;
  }
  if (browser) browser->disconnect();
  if (process) process->kill(SIGTERM);
  // The id must be positive because kill() treats 0 and negative numbers as process groups.
  bool signalAdopted = adopted && *adopted > 0 && isSameProcess(*adopted, adoptedStart);
  if (signalAdopted) ::kill(*adopted, SIGTERM);
  if (!process && !signalAdopted) return;
  // The follow-up holds only what was taken now, so a browser started in the
  // meantime is never touched.
  std::thread([process, adopted, adoptedStart, signalAdopted] {
    // The wait runs on a detached thread, so the caller returns right after SIGTERM. An adopted id
    // may pass to another process within that second and is checked again, whereas the started
    // child cannot lose its id before it is reaped. The last wait does that reaping.
    std::this_thread::sleep_for(kKillDelay);
    if (signalAdopted && isSameProcess(*adopted, adoptedStart)) ::kill(*adopted, SIGKILL);
    if (process) {
      process->kill(SIGKILL);
      process->waitExit(2s);
    }
  }).detach();
}

void CDPChromeLauncher::adoptReattached(uint16_t port, pid_t pid) {
  std::lock_guard operation(operationLock_);
  // Declared outside the inner block, so that the old handles are destroyed only after stateLock_
  // is released.
  std::shared_ptr<ChromeProcess> released;
  std::shared_ptr<CDPClient> releasedBrowser;
  {
    std::lock_guard guard(stateLock_);
    released = std::exchange(process_, nullptr);
    releasedBrowser = std::exchange(browser_, nullptr);
    port_ = port;
    // A pid below 1 means unknown: targets() can still read the port, but terminate() will have no
    // process to signal. The start time beside it is what later tells this process from another
    // with the same id.
    reattachedPid_ = pid >= 1 ? std::optional<pid_t>(pid) : std::nullopt;
    reattachedStart_ = pid >= 1 ? process_table::startTime(pid) : std::nullopt;
    userDataDir_.clear();
  }
  Log::info(kTag, "Reattached to existing CDP Chrome on port " + std::to_string(port) + " (pid " +
                      std::to_string(pid) + ")");
}

bool CDPChromeLauncher::debugPortAnswersFrom(uint16_t port, pid_t pid) {
  auto listener = process_table::listenerPid(port);
  // The listener may be a child of the given process, so descendants count. An answer on the port
  // alone would also accept an unrelated program's browser.
  return listener && process_table::isSelfOrDescendant(*listener, pid) && CDPClient::fetchVersion(port);
}

std::optional<std::pair<uint16_t, pid_t>> CDPChromeLauncher::findReattachablePort(uint16_t base, int count) {
  std::string root = chrome_profile::profilesRoot();
  for (int offset = 0; offset < count; ++offset) {
    // Computed as int so that the end of the range shows: from base 65534 it tries 65534 and
    // 65535, then stops at 65536, which would wrap to 0 as a uint16_t.
    int candidate = base + offset;
    if (candidate > 65535) break;
    auto port = static_cast<uint16_t>(candidate);
    if (!CDPClient::fetchVersion(port)) continue;
    // A listener that cannot be identified becomes 0 and is skipped like a foreign one, so the
    // result is the lowest answering port whose process runs on one of Vexa's profiles.
    pid_t pid = process_table::listenerPid(port).value_or(0);
    if (pid > 0 && chrome_profile::isOwnedProfileProcess(pid, root)) return std::make_pair(port, pid);
    Log::info(kTag, "Skipping CDP port " + std::to_string(port) + " \u2014 not owned by Vexa profile");
  }
  return std::nullopt;
}

}  // namespace vexa
