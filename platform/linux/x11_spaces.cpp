#include "platform/linux/x11_spaces.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "base/file_util.h"
#include "platform/linux/x11_windows.h"

namespace vexa::platform {
namespace {

// Error codes of the workspace queries.
constexpr int kNoDisplay = 1;
constexpr int kNoDesktop = 2;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open() { return DisplayPtr(x11::openDisplay()); }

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

int X11Spaces::currentWorkspace(std::int32_t& workspace) {
  auto display = open();
  if (!display) return kNoDisplay;
  if (!x11::hasWindowManager(display.get())) {
    // Without a window manager the screen is the one desktop there is.
    workspace = 1;
    return 0;
  }
  auto current = x11::currentDesktop(display.get());
  if (!current) return kNoDesktop;
  workspace = static_cast<std::int32_t>(*current + 1);
  return 0;
}

std::optional<std::vector<DisplaySpaces>> X11Spaces::managedDisplaySpaces() {
  auto display = open();
  if (!display || !x11::hasWindowManager(display.get())) return std::nullopt;
  auto count = x11::numberOfDesktops(display.get());
  if (!count) return std::nullopt;
  DisplaySpaces screen;
  screen.spaces.emplace();
  for (unsigned long n = 1; n <= *count; ++n)
    screen.spaces->push_back({0, static_cast<std::int64_t>(n)});
  if (auto current = x11::currentDesktop(display.get())) screen.currentSpaceId = static_cast<std::int64_t>(*current + 1);
  return std::vector<DisplaySpaces>{std::move(screen)};
}

std::optional<std::vector<SpaceWindow>> X11Spaces::windowList(WindowListScope scope) {
  auto display = open();
  if (!display) return std::nullopt;
  auto clients = x11::describeClients(display.get());
  std::vector<SpaceWindow> out;
  // Bottom to top as listed; the callers want front to back.
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
    if (scope == WindowListScope::onScreen && !it->onScreen) continue;
    SpaceWindow w;
    w.ownerName = it->windowClass;
    if (!w.ownerName && it->pid) w.ownerName = processName(*it->pid);
    w.number = static_cast<std::uint32_t>(it->window);
    w.layer = layerOf(display.get(), it->window);
    w.name = it->title;
    if (it->pid) w.ownerPid = static_cast<std::int32_t>(*it->pid);
    out.push_back(std::move(w));
  }
  return out;
}

int X11Spaces::windowWorkspace(std::uint32_t window, std::int32_t& workspace) {
  auto display = open();
  if (!display) return kNoDisplay;
  auto desktop = x11::windowDesktop(display.get(), window);
  if (!desktop) return kNoDesktop;
  if (*desktop == x11::kAllDesktops) {
    auto current = x11::currentDesktop(display.get());
    if (!current) return kNoDesktop;
    desktop = current;
  }
  workspace = static_cast<std::int32_t>(*desktop + 1);
  return 0;
}

void X11Spaces::moveWindowToSpace(std::uint32_t window, std::int64_t space) {
  auto display = open();
  if (!display) return;
  // Source indication 2: a pager, which window managers obey without doubt.
  x11::sendRequest(display.get(), window, "_NET_WM_DESKTOP", {static_cast<long>(space - 1), 2});
}

bool X11Spaces::requestSwitch(std::int64_t space) {
  auto display = open();
  if (!canRequest(display.get(), "_NET_CURRENT_DESKTOP")) return false;
  x11::sendRequest(display.get(), DefaultRootWindow(display.get()), "_NET_CURRENT_DESKTOP",
                   {static_cast<long>(space - 1), CurrentTime});
  return true;
}

bool X11Spaces::requestNewSpace() {
  auto display = open();
  if (!canRequest(display.get(), "_NET_NUMBER_OF_DESKTOPS")) return false;
  auto count = x11::numberOfDesktops(display.get());
  if (!count) return false;
  x11::sendRequest(display.get(), DefaultRootWindow(display.get()), "_NET_NUMBER_OF_DESKTOPS",
                   {static_cast<long>(*count + 1)});
  return true;
}

void X11Spaces::sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace vexa::platform
