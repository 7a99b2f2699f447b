/*
 * Builds a private desktop out of child processes and starts applications on it. start() saves the
 * environment, then startAll() brings up Xvfb, the session bus, the accessibility launcher and, if
 * wanted, openbox. The order matters: each later program finds the earlier ones through variables
 * that startAll() sets for this whole process, and launched applications inherit them too. Each
 * service is kept once it is up, so when a later step fails, destroying the half-built session
 * stops what runs and puts the environment back. Applications belong to the caller, not to the
 * session, and are ended with stop().
 */
#include "tests/desktop/desktop_session.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/file_util.h"
#include "base/test_paths.h"

namespace vexa::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Every variable startAll() sets or clears. start() saves and the destructor restores exactly this
// list, so a variable changed there but not named here would leak into whatever runs next in the
// process.
const char* const kEnvironment[] = {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                                    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_QPA_PLATFORM",
                                    "ACCESSIBILITY_ENABLED", "NO_AT_BRIDGE"};

// Reads from the descriptor until a line equal to `wanted` (or, when empty,
// any line) arrives; answers that line.
Result<std::string> readLine(int fd, const std::string& wanted, Clock::time_point deadline) {
  // Local to the call: whatever arrives in the same read after the matching line is dropped on
  // return, which suits callers that wait for one line.
  std::string buffer;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    // The extra millisecond makes up for the cast rounding down: with 0.4 ms left the count is 0,
    // and polling for 0 would spin. A time-out and an interrupted poll both go back to the
    // deadline check.
    if (::poll(&p, 1, static_cast<int>(left.count() + 1)) <= 0) continue;
    char chunk[512];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // End of output is reported at once, so an Xvfb that exits over a taken display does not cost
    // the full ten seconds.
    if (n <= 0) return Error{"the process closed its output"};
    buffer.append(chunk, static_cast<size_t>(n));
    // Takes off complete lines and keeps an unfinished one for the next read. Waiting for "ready",
    // the chunks "ab\nre" and "ady\n" first drop "ab", keep "re", then match.
    for (size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
      std::string line = buffer.substr(0, end);
      if (wanted.empty() || line == wanted) return line;
    }
  }
  return Error{"timed out waiting for '" + wanted + "'"};
}

// Looks for the property that a window manager following the EWMH convention puts on the root
// window. Each probe opens and closes a connection of its own.
bool windowManagerRunning(int display) {
  Display* d = XOpenDisplay((":" + std::to_string(display)).c_str());
  if (!d) return false;
  // True asks only for an existing atom: None means no client has named the property yet, so there
  // is nothing to read.
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  bool found = false;
  if (check != None) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success) {
      // The call also succeeds when the property is absent, so the item count decides.
      found = count > 0;
      if (data) XFree(data);
    }
  }
  XCloseDisplay(d);
  return found;
}

// Probes every 50 ms, and once more after the deadline for a condition that came true during the
// last sleep. The limit does not cut a slow probe short.
template <class Probe>
bool waitUntil(Probe probe, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return probe();
}

// A free display number near one taken from the process id, so parallel
// test processes do not collide.
int pickDisplay() {
  // Between 100 and 4099: process 12345 starts at 345 + 100 = 445.
  int start = 100 + static_cast<int>(::getpid() % 4000);
  for (int n = start; n < start + 200; ++n) {
    // An X server leaves a lock file and a socket, and either one marks the number as taken. This
    // is only a hint, since another process can take the number before Xvfb does; startAll()
    // settles it.
    if (!std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
        !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
      return n;
  }
  return start;
}

}  // namespace

Result<std::unique_ptr<DesktopSession>> DesktopSession::start(bool windowManager) {
  std::unique_ptr<DesktopSession> session(new DesktopSession());
  // A variable that is not set gets no entry, which tells the destructor to unset it rather than
  // leave it empty.
  for (const char* name : kEnvironment)
    if (const char* value = std::getenv(name)) session->savedEnv_[name] = value;
  if (auto started = session->startAll(windowManager); !started) return Error{started.error()};
  return session;
}

Result<void> DesktopSession::startAll(bool windowManager) {
  auto temp = base::makeTempDir("vexa-desktop-");
  if (!temp) return Error{temp.error()};
  tempDir_ = temp->string();

  base::Subprocess::Options quiet;
  quiet.pipeStdin = false;
  quiet.pipeStdout = false;

  // Xvfb writes the display number once it listens there; when another
  // server holds the display it exits instead, and the next number is tried.
  // Only then is the display ours: an answer on it could come from another
  // test's server.
  base::Subprocess::Options announcing = quiet;
  announcing.pipeStdout = true;
  int first = pickDisplay();
  // The member itself counts, so after the break it holds the display that answered, and first +
  // 20 means that none did.
  for (display_ = first; display_ < first + 20; ++display_) {
    // -noreset keeps the server from resetting when its last client disconnects, which can be a
    // probe of windowManagerRunning().
    auto x = base::Subprocess::start({"Xvfb", ":" + std::to_string(display_), "-displayfd", "1", "-screen", "0",
                                      "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                                     announcing);
    if (!x) return Error{"Xvfb: " + x.error()};
    auto line = readLine(x->stdoutFd(), std::to_string(display_), Clock::now() + std::chrono::seconds(10));
    if (line) {
      services_.push_back(std::move(*x));
      break;
    }
    // Also ends a server that still runs but did not announce itself in time.
    x->terminate();
  }
  if (display_ == first + 20) return Error{"Xvfb did not come up"};
  ::setenv("DISPLAY", (":" + std::to_string(display_)).c_str(), 1);

  base::Subprocess::Options piped = quiet;
  piped.pipeStdout = true;
  // --nofork keeps the daemon in the child started here, so stopping that child stops the bus.
  auto bus = base::Subprocess::start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, piped);
  if (!bus) return Error{"dbus-daemon: " + bus.error()};
  auto address = readLine(bus->stdoutFd(), "", Clock::now() + std::chrono::seconds(10));
  if (!address) return Error{"dbus-daemon: " + address.error()};
  busAddress_ = *address;
  services_.push_back(std::move(*bus));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  ::unsetenv("NO_AT_BRIDGE");
  ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("ACCESSIBILITY_ENABLED", "1", 1);

  // Its own process group: it starts the accessibility bus and the
  // registry, which stop with it.
  base::Subprocess::Options group = quiet;
  group.newSession = true;
  auto launcher = base::Subprocess::start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"},
                                          group);
  if (!launcher) return Error{"at-spi-bus-launcher: " + launcher.error()};
  services_.push_back(std::move(*launcher));
  // Asked before it owns its name, the session bus would start a second
  // launcher of its own.
  bool owned = waitUntil(
      [] {
        auto reply = base::runProcess({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                       "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                       "string:org.a11y.Bus"},
                                      {.timeout = std::chrono::seconds(5)});
        // A "false" answer also exits with 0, so the text has to be checked as well.
        return reply && reply->exitCode == 0 && reply->out.find("boolean true") != std::string::npos;
      },
      std::chrono::seconds(10));
  // Only the fact of an answer counts; the address in it is not used. Without an owner nothing is
  // sent, as the message itself could start the second launcher.
  auto a11yBus = owned ? base::runProcess({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                           "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                                          {.timeout = std::chrono::seconds(10)})
                       : Result<base::ProcessOutput>(Error{"no owner"});
  if (!a11yBus || a11yBus->exitCode != 0) return Error{"the accessibility bus did not answer"};

  if (!windowManager) return {};
  auto wm = base::Subprocess::start({"openbox", "--sm-disable"}, quiet);
  if (!wm) return Error{"openbox: " + wm.error()};
  services_.push_back(std::move(*wm));
  // A started process does not manage windows yet; wait until it has announced itself on the
  // display.
  if (!waitUntil([&] { return windowManagerRunning(display_); }, std::chrono::seconds(10)))
    return Error{"openbox did not come up"};
  return {};
}

// Sends SIGTERM to the whole group through the negative pid, then has terminate() end the leader.
// The check for a positive pid matters: kill() with 0 would signal the caller's own group.
void DesktopSession::stop(base::Subprocess& application) {
  // Started in a session of its own, so its group holds what it started.
  if (application.pid() > 0 && !application.poll()) ::kill(-application.pid(), SIGTERM);
  application.terminate(std::chrono::milliseconds(1000));
}

DesktopSession::~DesktopSession() {
  // Clients go before the servers they use: openbox, the launcher, the session bus, then Xvfb.
  for (auto it = services_.rbegin(); it != services_.rend(); ++it) stop(*it);
  for (const char* name : kEnvironment) {
    auto saved = savedEnv_.find(name);
    if (saved != savedEnv_.end())
      ::setenv(name, saved->second.c_str(), 1);
    else
      ::unsetenv(name);
  }
  // The error code keeps a failed removal from throwing out of the destructor. The path is empty
  // when the folder could not be created.
  std::error_code ec;
  if (!tempDir_.empty()) std::filesystem::remove_all(tempDir_, ec);
}

// The caller owns the child and stops it before the session goes. The new session makes the child
// lead its own group, which stop() relies on. Without a ready line this returns as soon as the
// process has started.
Result<base::Subprocess> DesktopSession::launch(const std::vector<std::string>& argv, const std::string& readyLine,
                                                std::chrono::milliseconds limit) {
  base::Subprocess::Options options;
  options.pipeStdin = false;
  options.pipeStdout = !readyLine.empty();
  options.newSession = true;
  auto child = base::Subprocess::start(argv, options);
  if (!child) return Error{argv.front() + ": " + child.error()};
  if (!readyLine.empty()) {
    auto line = readLine(child->stdoutFd(), readyLine, Clock::now() + limit);
    if (!line) {
      child->terminate();
      return Error{argv.front() + ": " + line.error()};
    }
  }
  return child;
}

Result<base::Subprocess> DesktopSession::launchFormFixture() {
  return launch({vexa::testing::binDir() + "/form_fixture"}, "ready");
}

Result<base::Subprocess> DesktopSession::launchChromium(const std::string& url) {
  std::vector<std::string> argv = {"chromium",
                                   "--user-data-dir=" + tempDir_ + "/chromium",
                                   "--force-renderer-accessibility",
                                   "--no-first-run",
                                   "--test-type",
                                   "--no-default-browser-check",
                                   "--disable-gpu",
                                   "--disable-extensions",
                                   "--disable-sync",
                                   "--password-store=basic",
                                   "--ozone-platform=x11",
                                   "--window-size=1200,900"};
  // Chromium refuses to run as root with its sandbox on, as happens in containers.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back(url);
  return launch(argv);
}

}  // namespace vexa::testing
