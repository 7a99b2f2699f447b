/*
 * Lists, describes, activates, ends and launches applications by joining three sources: X11 for
 * windows and focus, /proc for process facts, and desktop entries for names and commands. Window
 * queries yield process ids, which describe turns into applications. One display connection is
 * shared by the methods and guarded by mutex_. It may be null, in which case the lists come back
 * empty and activation fails, while launching and terminating still work.
 */
#include "platform/linux/linux_workspace.h"

#include <X11/Xutil.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/process.h"
#include "platform/desktop_entries.h"
#include "platform/linux/x11_windows.h"

namespace vexa::platform {
namespace {

std::string readFirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The owner of the /proc directory stands for the owner of the process. A process that has gone
// has no directory, so the answer is false.
bool ownedByUs(pid_t pid) {
  struct stat info;
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == ::getuid();
}

}  // namespace

LinuxWorkspace::LinuxWorkspace() : display_(x11::openDisplay()) {}

LinuxWorkspace::~LinuxWorkspace() {
  if (display_) XCloseDisplay(display_);
}

RunningApplication LinuxWorkspace::describe(pid_t pid, const std::vector<InstalledApplication>& installed) {
  RunningApplication app;
  app.processIdentifier = pid;
  std::error_code ec;
  // Reading the link can fail, for instance for another user's process; ec then keeps exe out of
  // every later comparison and leaves bundleURL unset.
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  std::string comm = readFirstLine("/proc/" + std::to_string(pid) + "/comm");
  if (!ec) app.bundleURL = exe.string();
  // The desktop entry whose command is this program names the application.
  for (auto& entry : installed) {
    if (entry.argv.empty()) continue;
    std::string program = baseName(entry.argv.front());
    // Either name may match. A script started through its #! line has the interpreter as its exe,
    // say python3, while comm holds the script's own name. The first matching entry wins.
    if ((!ec && program == exe.filename().string()) || program == comm) {
      app.localizedName = entry.name;
      app.bundleIdentifier = entry.id;
      return app;
    }
  }
  // The kernel cuts a process's own name at 15 bytes; the program's file
  // name is whole.
  if (!ec && !exe.filename().empty())
    app.localizedName = exe.filename().string();
  else if (!comm.empty())
    app.localizedName = comm;
  return app;
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications() {
  std::vector<pid_t> pids;
  {
    // The lock covers only the X11 queries and is released before the desktop entries and /proc
    // are read, so slow file access does not hold up other users of the display.
    std::lock_guard lock(mutex_);
    if (display_)
      for (Window w : x11::clientWindows(display_))
        if (auto pid = x11::windowPid(display_, w); pid && std::find(pids.begin(), pids.end(), *pid) == pids.end())
          pids.push_back(*pid);
  }
  auto installed = installedApplications();
  std::vector<RunningApplication> apps;
  for (pid_t pid : pids) apps.push_back(describe(pid, installed));
  return apps;
}

std::optional<RunningApplication> LinuxWorkspace::frontmostApplication() {
  std::optional<pid_t> pid;
  {
    std::lock_guard lock(mutex_);
    if (!display_) return std::nullopt;
    // No focused client, or one without a process id, leaves pid empty and gives no application.
    if (Window w = x11::focusedClient(display_)) pid = x11::windowPid(display_, w);
  }
  if (!pid) return std::nullopt;
  return describe(*pid, installedApplications());
}

bool LinuxWorkspace::activate(pid_t pid) {
  std::lock_guard lock(mutex_);
  if (!display_) return false;
  auto windows = x11::windowsOfProcess(display_, pid);
  // Signal 0 delivers nothing and only tests that the process exists and may be signalled, so a
  // running process without windows counts as success though nothing is raised.
  if (windows.empty()) return ::kill(pid, 0) == 0;
  x11::activate(display_, windows.back());
  return true;
}

bool LinuxWorkspace::terminate(pid_t pid) {
  // Only our own processes; the user's other sessions are not ours to end.
  return ownedByUs(pid) && ::kill(pid, SIGTERM) == 0;
}

std::vector<WindowListEntry> LinuxWorkspace::onScreenWindows() {
  std::lock_guard lock(mutex_);
  std::vector<WindowListEntry> entries;
  if (!display_) return entries;
  for (Window w : x11::clientWindows(display_)) {
    XWindowAttributes attributes;
    // A zero return means the attributes could not be read, for example because the window closed
    // after it was listed. Windows that are not viewable, such as unmapped ones, are left out too.
    if (!XGetWindowAttributes(display_, w, &attributes) || attributes.map_state != IsViewable) continue;
    entries.push_back({x11::windowPid(display_, w), 0});
  }
  return entries;
}

// The entries are read again on every call, so newly installed applications appear without a
// restart.
std::vector<InstalledApplication> LinuxWorkspace::installedApplications() {
  return readDesktopEntries(applicationFolders());
}

// The unnamed flag has no effect here. Success means the command was started, not that the
// application has opened a window.
Result<void> LinuxWorkspace::launch(const InstalledApplication& application, bool) {
  if (application.argv.empty()) return Error{"the desktop entry has no command"};
  auto started = base::spawnDetached(application.argv);
  if (!started) return Error{started.error()};
  return {};
}

}  // namespace vexa::platform
