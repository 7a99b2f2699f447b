/*
 * Starts a private X server and window manager for a test, stops them afterwards, and reads lines
 * from a child process under a time limit. The constructor gives up at the first step that fails
 * and leaves ready_ false, so callers must check ready() before they use the desktop.
 */
#include "x11_desktop.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace vexa::testing {

using namespace std::chrono_literals;

X11Desktop::X11Desktop() {
  if (const char* d = std::getenv("DISPLAY")) previousDisplay_ = d;

  // The server picks a free display and tells us which: tests running side
  // by side never share one.
  auto server = base::Subprocess::start(
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {.pipeStdin = false});
  if (!server) return;
  server_.emplace(std::move(*server));
  auto number = readLine(server_->stdoutFd(), 10s);
  if (!number || number->empty()) return;
  display_ = ":" + *number;
  ::setenv("DISPLAY", display_.c_str(), 1);

  // openbox finds its display through $DISPLAY, so it must start after the variable is set.
  auto wm = base::Subprocess::start({"openbox"}, {.pipeStdin = false, .pipeStdout = false});
  if (!wm) return;
  windowManager_.emplace(std::move(*wm));
  // Windows mapped before openbox manages the screen get reparented and
  // refocused under the test's feet: wait until it has taken over.
  Display* display = XOpenDisplay(display_.c_str());
  if (!display) return;
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  for (int i = 0; i < 200 && !ready_; ++i) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    // A missing property yields a count of 0; one item means the window manager has announced
    // itself. The loop tries 200 times, 50 ms apart, so about 10 s at most.
    ready_ = data && count == 1;
    if (data) XFree(data);
    if (!ready_) std::this_thread::sleep_for(50ms);
  }
  XCloseDisplay(display);
}

// Also runs after a constructor that stopped early, hence the checks. The window manager is a
// client of the server and is stopped first.
X11Desktop::~X11Desktop() {
  if (windowManager_) windowManager_->terminate();
  if (server_) server_->terminate();
  if (previousDisplay_)
    ::setenv("DISPLAY", previousDisplay_->c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

// Reads byte by byte, so nothing after the newline is consumed and the next call continues there.
// End of file, a read error or the time limit gives nullopt, and a partial line is dropped.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

}  // namespace vexa::testing
