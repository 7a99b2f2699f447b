/*
 * Reads and changes client windows through the properties that EWMH window managers and clients
 * publish, with plain Xlib calls as the fallback. Most reads go through one property reader, for
 * which an absent property is an empty list, and the fallbacks hang on that. Changes go as client
 * messages to the root window when a window manager is found, or straight to the window when none
 * is, and are then flushed. Apart from opening a connection nothing here locks, so callers sharing
 * a display must take turns.
 */
#include "platform/linux/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <string>

#include "base/log.h"
#include "base/process_end.h"
#include "platform/linux/x11_errors.h"

namespace vexa::platform::x11 {
namespace {

// Reads at most 4096 items of a 32-bit property. An absent property, one of another type and a
// failed request all give an empty list, so callers cannot tell these apart.
std::vector<unsigned long> cardinals(Display* display, Window window, const char* property, Atom type) {
  Atom actualType;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(display, window, atom(display, property), 0, 4096, False, type, &actualType, &format, &count,
                         &after, &data) == Success &&
      data && format == 32) {
    // Xlib hands out 32-bit items as an array of long, even where long has 64 bits, so the data
    // must not be read as 32-bit integers.
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  // Freed outside the test above, since a property of another format comes with a buffer too.
  if (data) XFree(data);
  return out;
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The message goes to the root, where the window manager listens, while its window field names the
// client concerned. At most five values fit in data; slots not given stay zero from the event's
// initialisation. The caller has to flush.
void sendRootMessage(Display* display, Window window, const char* type, std::initializer_list<long> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(display, type);
  event.xclient.format = 32;
  int i = 0;
  for (long d : data) event.xclient.data.l[i++] = d;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// Xlib's own ends the process with exit(), on whichever thread found the
// connection broken, while the other threads go on using what exit() tears
// down.
void endOnLostDisplay(Display* display, void*) {
  // DisplayString reads the name kept in the Display structure and sends nothing, so it still
  // works on a broken connection.
  Log::error("x11", std::string("Lost the connection to the display ") + DisplayString(display) + "; Vexa ends");
  base::endProcess(1);
}

}  // namespace

Display* openDisplay(const char* name) {
  // A window that goes away between being listed and being read must only
  // fail that read.
  installErrorHandler();
  std::lock_guard lock(connectionLock());
  Display* display = XOpenDisplay(name);
  // The handler belongs to one connection, so each display opened here gets its own.
  if (display) XSetIOErrorExitHandler(display, endOnLostDisplay, nullptr);
  return display;
}

std::mutex& connectionLock() {
  // A local static is constructed on first use, and thread-safely, so the lock is ready even for a
  // caller that runs during static initialisation.
  static std::mutex lock;
  return lock;
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Asked anew on each call, so a window manager that starts or leaves during the session is
// noticed. The cost is a round trip to the server.
bool hasWindowManager(Display* display) {
  return !cardinals(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

std::vector<Window> clientWindows(Display* display) {
  Window root = DefaultRootWindow(display);
  auto stacked = cardinals(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  // This list is in mapping order, not stacking order, so with it the last window is the newest
  // rather than the topmost.
  if (stacked.empty()) stacked = cardinals(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
  std::vector<Window> out(stacked.begin(), stacked.end());
  if (!out.empty()) return out;
  // No window manager: the viewable children of the root, bottom to top.
  Window rootReturn, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
    // The server lists children bottom to top, and the loop keeps that order. Children without
    // _NET_WM_PID are left out.
    for (unsigned int i = 0; i < count; ++i)
      if (viewable(display, children[i]) && windowPid(display, children[i])) out.push_back(children[i]);
  }
  if (children) XFree(children);
  return out;
}

std::optional<pid_t> windowPid(Display* display, Window window) {
  auto values = cardinals(display, window, "_NET_WM_PID", XA_CARDINAL);
  // Clients set this property themselves, and one that does not has no known process.
  if (values.empty()) return std::nullopt;
  return static_cast<pid_t>(values.front());
}

// Keeps the order of clientWindows, so under a stacking list the last entry is the process's
// topmost window. Unmapped windows, such as minimised ones, are dropped, and a window without a
// pid equals no pid.
std::vector<Window> windowsOfProcess(Display* display, pid_t pid) {
  std::vector<Window> out;
  for (Window w : clientWindows(display))
    if (windowPid(display, w) == pid && viewable(display, w)) out.push_back(w);
  return out;
}

std::optional<std::string> windowTitle(Display* display, Window window) {
  Atom actualType;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> title;
  // The length is counted in 32-bit units, so up to 262144 bytes of title are read.
  if (XGetWindowProperty(display, window, atom(display, "_NET_WM_NAME"), 0, 65536, False,
                         atom(display, "UTF8_STRING"), &actualType, &format, &count, &after, &data) == Success &&
      data && format == 8)
    title = std::string(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  if (title) return title;
  // Older clients set only WM_NAME; its bytes are passed on without conversion.
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// Gives the outer frame from the client area. A client of 800x600 at (105,130) with extents left
// 5, right 5, top 30 and bottom 5 yields a frame of 810x635 at (100,100).
std::optional<Frame> frameOf(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  int x = 0, y = 0;
  Window child;
  // The position in the attributes is relative to the parent, which may be the window manager's
  // frame, so the client's origin is translated to the root instead.
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return std::nullopt;
  Frame f;
  auto extents = cardinals(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  // Without the property the extents stay 0 and the frame equals the client area.
  if (extents.size() == 4) {
    f.left = static_cast<int>(extents[0]);
    f.right = static_cast<int>(extents[1]);
    f.top = static_cast<int>(extents[2]);
    f.bottom = static_cast<int>(extents[3]);
  }
  f.x = x - f.left;
  f.y = y - f.top;
  f.width = attributes.width + f.left + f.right;
  f.height = attributes.height + f.top + f.bottom;
  return f;
}

Window focusedClient(Display* display) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // None and PointerRoot are special values, not windows, and must not reach XQueryTree.
  if (focus == None || focus == PointerRoot) return 0;
  auto clients = clientWindows(display);
  // Walk up from the focused window (often a child of the client) to a client.
  for (Window w = focus; w != 0 && w != DefaultRootWindow(display);) {
    if (std::find(clients.begin(), clients.end(), w) != clients.end()) return w;
    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    // A window that vanished ends the climb; the search below still runs.
    if (!XQueryTree(display, w, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    w = parent;
  }
  // A reparenting window manager may focus the frame: look down instead.
  for (Window c : clients) {
    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only a client's direct parent is compared, so a frame further up is not recognised.
    if (XQueryTree(display, c, &root, &parent, &children, &count) && parent == focus) {
      if (children) XFree(children);
      return c;
    }
    if (children) XFree(children);
  }
  return 0;
}

void activate(Display* display, Window window) {
  if (hasWindowManager(display)) {
    sendRootMessage(display, window, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
  } else {
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
  }
  // The requests above have no reply, so without a flush they could wait in Xlib's buffer until
  // some later call.
  XFlush(display);
}

std::optional<std::string> windowClass(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return std::nullopt;
  std::optional<std::string> out;
  if (hint.res_class) out = std::string(hint.res_class);
  // Xlib allocates both strings, so the name is freed too although only the class is used.
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

std::vector<ClientDescription> describeClients(Display* display) {
  Window root = DefaultRootWindow(display);
  bool managed = hasWindowManager(display);
  auto current = cardinals(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  std::vector<ClientDescription> out;
  for (Window w : clientWindows(display)) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, w, &attributes)) continue;  // gone meanwhile
    ClientDescription d;
    d.window = w;
    Window child;
    XTranslateCoordinates(display, w, root, 0, 0, &d.x, &d.y, &child);
    d.width = attributes.width;
    d.height = attributes.height;
    d.title = windowTitle(display, w);
    d.onScreen = attributes.map_state == IsViewable;
    // Some window managers leave windows of other desktops mapped, so being viewable is not
    // enough. With current desktop 1, a window on desktop 0 is off screen and one on desktop 1 is
    // on. A window that names no desktop counts as on screen.
    if (d.onScreen && managed && !current.empty()) {
      auto desktop = cardinals(display, w, "_NET_WM_DESKTOP", XA_CARDINAL);
      d.onScreen = desktop.empty() || desktop.front() == 0xFFFFFFFFul || desktop.front() == current.front();
    }
    d.pid = windowPid(display, w);
    d.windowClass = windowClass(display, w);
    out.push_back(std::move(d));
  }
  return out;
}

void moveFrame(Display* display, Window window, int x, int y) {
  if (hasWindowManager(display)) {
    // North-west gravity: the coordinates place the frame's top-left corner.
    long flags = 1 | (1 << 8) | (1 << 9) | (2 << 12);
    sendRootMessage(display, window, "_NET_MOVERESIZE_WINDOW", {flags, x, y, 0, 0});
  } else {
    // With no window manager there is no frame, so placing the client places the whole window.
    XMoveWindow(display, window, x, y);
  }
  XFlush(display);
}

// Takes the frame's size and asks for the client's: 810x635 with extents of 10 across and 35 down
// becomes 800x600. X allows no window below 1x1, so a size that leaves less for the client sends
// nothing.
void resizeFrame(Display* display, Window window, int width, int height) {
  auto frame = frameOf(display, window);
  int w = width - (frame ? frame->left + frame->right : 0);
  int h = height - (frame ? frame->top + frame->bottom : 0);
  if (w < 1 || h < 1) return;
  if (hasWindowManager(display)) {
    // Bits 10 and 11 mark width and height as given, so the zeros sent for x and y do not move the
    // window.
    long flags = 1 | (1 << 10) | (1 << 11) | (2 << 12);
    sendRootMessage(display, window, "_NET_MOVERESIZE_WINDOW", {flags, 0, 0, w, h});
  } else {
    XResizeWindow(display, window, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }
  XFlush(display);
}

namespace {
// Keeps an absent property apart from the value 0, which is a valid desktop number.
std::optional<unsigned long> firstCardinal(Display* display, Window window, const char* property) {
  auto values = cardinals(display, window, property, XA_CARDINAL);
  if (values.empty()) return std::nullopt;
  return values.front();
}
}  // namespace

std::optional<unsigned long> currentDesktop(Display* display) {
  return firstCardinal(display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP");
}

std::optional<unsigned long> numberOfDesktops(Display* display) {
  return firstCardinal(display, DefaultRootWindow(display), "_NET_NUMBER_OF_DESKTOPS");
}

// The mask makes a sticky window equal to kAllDesktops: 0xFFFFFFFFFFFFFFFF in a 64-bit long
// becomes 0xFFFFFFFF.
std::optional<unsigned long> windowDesktop(Display* display, Window window) {
  auto desktop = firstCardinal(display, window, "_NET_WM_DESKTOP");
  // The property is 32 bits on the wire; a long may be wider.
  if (desktop) *desktop &= kAllDesktops;
  return desktop;
}

std::vector<Atom> windowTypes(Display* display, Window window) {
  auto values = cardinals(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  return {values.begin(), values.end()};
}

bool supports(Display* display, const char* property) {
  auto supported = cardinals(display, DefaultRootWindow(display), "_NET_SUPPORTED", XA_ATOM);
  // With no window manager the list is normally absent, and the answer is false.
  return std::find(supported.begin(), supported.end(), atom(display, property)) != supported.end();
}

// Flushes, unlike sendRootMessage; the limit of five values applies here too.
void sendRequest(Display* display, Window window, const char* type, std::initializer_list<long> data) {
  sendRootMessage(display, window, type, data);
  XFlush(display);
}

}  // namespace vexa::platform::x11
