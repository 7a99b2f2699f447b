/*
 * Finds the X11 title of an accessible window by its process id and, when the process has several
 * windows, by geometry. The window whose client rectangle lies nearest the node's wins. The
 * display is opened for this one call and closed before the title is returned.
 */
#include "platform/linux/atspi_window_title.h"

#include <cmath>

#include "platform/linux/x11_windows.h"

namespace vexa::platform::atspi {

std::optional<std::string> x11TitleOf(AtspiNode& window) {
  auto pid = window.processId();
  if (!pid) return std::nullopt;
  Display* display = x11::openDisplay();
  if (!display) return std::nullopt;
  auto windows = x11::windowsOfProcess(display, *pid);
  Window chosen = windows.size() == 1 ? windows.front() : 0;
  if (!chosen && !windows.empty()) {
    auto position = window.position();
    auto size = window.size();
    long best = -1;
    for (Window w : windows) {
      auto frame = x11::frameOf(display, w);
      if (!frame || !position || !size) continue;
      // Adds the differences in left, top, width and height once the frame's borders are taken
      // off: a frame at x 100 with a left border of 5 matches a node at x 105 exactly. On a tie
      // the earlier window stays.
      long distance = std::lround(std::fabs(frame->x + frame->left - position->x) +
                                  std::fabs(frame->y + frame->top - position->y) +
                                  std::fabs(frame->width - frame->left - frame->right - size->width) +
                                  std::fabs(frame->height - frame->top - frame->bottom - size->height));
      if (best < 0 || distance < best) {
        best = distance;
        chosen = w;
      }
    }
  }
  std::optional<std::string> title = chosen ? x11::windowTitle(display, chosen) : std::nullopt;
  XCloseDisplay(display);
  return title;
}

}  // namespace vexa::platform::atspi
