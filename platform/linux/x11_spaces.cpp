#include "platform/linux/x11_spaces.h"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "base/file_util.h"
#include "platform/linux/x11_windows.h"

namespace vexa::platform {
namespace {

// Error codes of the workspace queries.
constexpr int kNoDisplay = 1;
constexpr int kNoDesktop = 2;

// Xlib ends the process when a connection is lost. On a connection of ours
// the loss is only marked (by the exit handler) and the connection reopened;
// every other connection keeps the handler it had.
std::mutex reopenableLock;
// A multiset: a closed connection's address may come back for a new one
// before the old entry is gone.
std::multiset<Display*> reopenable;  // guarded by reopenableLock
XIOErrorHandler previousIOHandler = nullptr;

int connectionLost(Display* display) {
  {
    std::lock_guard hold(reopenableLock);
    if (reopenable.count(display)) return 0;
  }
  return previousIOHandler(display);
}

Display* openReopenable(bool* lost) {
  static std::once_flag once;
  std::call_once(once, [] { previousIOHandler = XSetIOErrorHandler(connectionLost); });
  Display* display = x11::openDisplay();
  if (!display) return nullptr;
  {
    std::lock_guard hold(reopenableLock);
    reopenable.insert(display);
  }
  XSetIOErrorExitHandler(display, [](Display*, void* flag) { *static_cast<bool*>(flag) = true; }, lost);
  return display;
}

// Still registered while closing: closing a connection whose server went
// away unnoticed reports the loss.
void closeReopenable(Display* display) {
  XCloseDisplay(display);
  std::lock_guard hold(reopenableLock);
  reopenable.erase(reopenable.find(display));
}

std::optional<std::string> processName(pid_t pid) {
  auto comm = base::readFile("/proc/" + std::to_string(pid) + "/comm");
  if (!comm || comm->empty()) return std::nullopt;
  if (comm->back() == '\n') comm->pop_back();
  return *comm;
}

// Normal and dialog windows are what people work in; docks, desktops,
// menus and the like sit in a layer of their own.
std::int64_t layerOf(Display* display, Window window) {
  auto types = x11::windowTypes(display, window);
  if (types.empty()) return 0;
  Atom first = types.front();
  return first == x11::atom(display, "_NET_WM_WINDOW_TYPE_NORMAL") ||
                 first == x11::atom(display, "_NET_WM_WINDOW_TYPE_DIALOG")
             ? 0
             : 1;
}

bool canRequest(Display* display, const char* property) {
  return display && x11::hasWindowManager(display) && x11::supports(display, property);
}

}  // namespace

X11Spaces::~X11Spaces() {
  std::lock_guard hold(lock_);
  closeDisplay();
}

void X11Spaces::closeDisplay() {
  if (display_) closeReopenable(display_);
  display_ = nullptr;
  lost_ = false;
}

// Runs `use` on the kept connection (nullptr when no server answers). When
// the server went away since the last call or during this one, the answer
// came from a dead connection: `use` runs once more on a new one.
template <class Use>
auto X11Spaces::withDisplay(Use use) {
  std::lock_guard hold(lock_);
  if (!display_) display_ = openReopenable(&lost_);
  auto answer = use(display_);
  if (lost_) {
    closeDisplay();
    display_ = openReopenable(&lost_);
    answer = use(display_);
    if (lost_) closeDisplay();
  }
  return answer;
}

int X11Spaces::currentWorkspace(std::int32_t& workspace) {
  return withDisplay([&](Display* display) {
    if (!display) return kNoDisplay;
    if (!x11::hasWindowManager(display)) {
      // Without a window manager the screen is the one desktop there is.
      workspace = 1;
      return 0;
    }
    auto current = x11::currentDesktop(display);
    if (!current) return kNoDesktop;
    workspace = static_cast<std::int32_t>(*current + 1);
    return 0;
  });
}

std::optional<std::vector<DisplaySpaces>> X11Spaces::managedDisplaySpaces() {
  return withDisplay([](Display* display) -> std::optional<std::vector<DisplaySpaces>> {
    if (!display || !x11::hasWindowManager(display)) return std::nullopt;
    auto count = x11::numberOfDesktops(display);
    if (!count) return std::nullopt;
    DisplaySpaces screen;
    screen.spaces.emplace();
    for (unsigned long n = 1; n <= *count; ++n)
      screen.spaces->push_back({0, static_cast<std::int64_t>(n)});
    if (auto current = x11::currentDesktop(display)) screen.currentSpaceId = static_cast<std::int64_t>(*current + 1);
    return std::vector<DisplaySpaces>{std::move(screen)};
  });
}

std::optional<std::vector<SpaceWindow>> X11Spaces::windowList(WindowListScope scope) {
  return withDisplay([scope](Display* display) -> std::optional<std::vector<SpaceWindow>> {
    if (!display) return std::nullopt;
    auto clients = x11::describeClients(display);
    std::vector<SpaceWindow> out;
    // Bottom to top as listed; the callers want front to back.
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
      if (scope == WindowListScope::onScreen && !it->onScreen) continue;
      SpaceWindow w;
      w.ownerName = it->windowClass;
      if (!w.ownerName && it->pid) w.ownerName = processName(*it->pid);
      w.number = static_cast<std::uint32_t>(it->window);
      w.layer = layerOf(display, it->window);
      w.name = it->title;
      if (it->pid) w.ownerPid = static_cast<std::int32_t>(*it->pid);
      out.push_back(std::move(w));
    }
    return out;
  });
}

int X11Spaces::windowWorkspace(std::uint32_t window, std::int32_t& workspace) {
  return withDisplay([&](Display* display) {
    if (!display) return kNoDisplay;
    auto desktop = x11::windowDesktop(display, window);
    if (!desktop) return kNoDesktop;
    if (*desktop == x11::kAllDesktops) {
      auto current = x11::currentDesktop(display);
      if (!current) return kNoDesktop;
      desktop = current;
    }
    workspace = static_cast<std::int32_t>(*desktop + 1);
    return 0;
  });
}

void X11Spaces::moveWindowToSpace(std::uint32_t window, std::int64_t space) {
  withDisplay([&](Display* display) {
    // Source indication 2: a pager, which window managers obey without doubt.
    if (display) x11::sendRequest(display, window, "_NET_WM_DESKTOP", {static_cast<long>(space - 1), 2});
    return display != nullptr;
  });
}

bool X11Spaces::requestSwitch(std::int64_t space) {
  return withDisplay([&](Display* display) {
    if (!canRequest(display, "_NET_CURRENT_DESKTOP")) return false;
    x11::sendRequest(display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP",
                     {static_cast<long>(space - 1), CurrentTime});
    return true;
  });
}

bool X11Spaces::requestNewSpace() {
  return withDisplay([](Display* display) {
    if (!canRequest(display, "_NET_NUMBER_OF_DESKTOPS")) return false;
    auto count = x11::numberOfDesktops(display);
    if (!count) return false;
    x11::sendRequest(display, DefaultRootWindow(display), "_NET_NUMBER_OF_DESKTOPS", {static_cast<long>(*count + 1)});
    return true;
  });
}

void X11Spaces::sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace vexa::platform
