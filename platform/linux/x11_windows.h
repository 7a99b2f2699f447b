#pragma once
// Top-level windows of X11 clients: which process owns them, their titles
// and frames, which one has focus, and bringing one to the front. Works with
// an EWMH window manager and, more crudely, without one.
#include <X11/Xlib.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace vexa::platform::x11 {

struct Frame {
  int x = 0, y = 0;            // root coordinates of the frame's top-left (decorations included)
  int width = 0, height = 0;   // frame size
  int left = 0, right = 0, top = 0, bottom = 0;  // decoration extents
};

// One client window as the shareable content lists it.
struct ClientDescription {
  Window window = 0;
  int x = 0, y = 0, width = 0, height = 0;  // the client area in root coordinates
  std::optional<std::string> title;
  // Viewable and, under a window manager, on the current desktop or sticky.
  bool onScreen = false;
  std::optional<pid_t> pid;
  std::optional<std::string> windowClass;  // WM_CLASS's class part
};

// Opens the named display ($DISPLAY when none is named); nothing when it
// cannot. Should the connection break, Vexa ends (status 1), as with Xlib's
// own handling, but without exit()'s teardown.
Display* openDisplay(const char* name = nullptr);

// libXau keeps the authority file's name in one static buffer that it frees
// and allocates again, so two threads connecting at once corrupt the heap:
// every connection of this process, Xlib's or XCB's, opens under this lock.
std::mutex& connectionLock();

Atom atom(Display* display, const char* name);
bool hasWindowManager(Display* display);
// Client windows, bottom to top when the window manager says so.
std::vector<Window> clientWindows(Display* display);
std::vector<Window> windowsOfProcess(Display* display, pid_t pid);
std::optional<pid_t> windowPid(Display* display, Window window);
std::optional<std::string> windowTitle(Display* display, Window window);
std::optional<Frame> frameOf(Display* display, Window window);
// The client window that holds keyboard focus, or 0.
Window focusedClient(Display* display);
void activate(Display* display, Window window);
std::optional<std::string> windowClass(Display* display, Window window);
// The client windows bottom to top with what the shareable content needs.
std::vector<ClientDescription> describeClients(Display* display);
void moveFrame(Display* display, Window window, int x, int y);
void resizeFrame(Display* display, Window window, int width, int height);

// Virtual desktops, numbered from 0 as the window manager numbers them.
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;  // a sticky window's desktop
std::optional<unsigned long> currentDesktop(Display* display);
std::optional<unsigned long> numberOfDesktops(Display* display);
std::optional<unsigned long> windowDesktop(Display* display, Window window);
// The window's _NET_WM_WINDOW_TYPE atoms, most preferred first.
std::vector<Atom> windowTypes(Display* display, Window window);
// Whether the window manager names the property in _NET_SUPPORTED.
bool supports(Display* display, const char* property);
// A client message to the window manager through the root window.
void sendRequest(Display* display, Window window, const char* type, std::initializer_list<long> data);

}  // namespace vexa::platform::x11
