/*
 * Registers the backends for accessibility, event posting, clipboard, workspace and screen
 * capture. Only accessibility has a choice to make, between the AT-SPI bus and plain X11 windows;
 * the others are installed unconditionally.
 */
#include "platform/linux/desktop_backends.h"

#include "base/log.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/atspi_bus.h"
#include "platform/linux/linux_workspace.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_event_poster.h"
#include "platform/linux/x11_window_tree.h"
#include "platform/linux/xcb_screen_capture.h"
#include "platform/platform.h"

namespace vexa::platform {

namespace {

// Applications' controls come from the accessibility bus; without it only
// their windows can be seen, through X11.
std::shared_ptr<Accessibility> accessibilityBackend() {
  // The bus is probed once, while the backends are installed, and nothing here looks again if it
  // comes up later. The fallback logs its reason, since the missing controls would otherwise be
  // hard to explain.
  if (atspiBusReachable()) return std::make_shared<atspi::AtspiAccessibility>();
  Log::info("ax", "The accessibility bus is not reachable: applications show their windows but none of their "
                  "controls. " + atspiEnableHint());
  return std::make_shared<X11WindowTree>();
}

}  // namespace

void installDesktopBackends() {
  install<Accessibility>(accessibilityBackend());
  install<EventPoster>(std::make_shared<X11EventPoster>());
  install<Clipboard>(std::make_shared<X11Clipboard>());
  install<Workspace>(std::make_shared<LinuxWorkspace>());
  install<ScreenCapture>(std::make_shared<XcbScreenCapture>());
}

}  // namespace vexa::platform
