#include "platform/linux/desktop_backends.h"

#include "platform/linux/linux_workspace.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_event_poster.h"
#include "platform/linux/x11_window_tree.h"
#include "platform/platform.h"

namespace vexa::platform {

void installDesktopBackends() {
  install<Accessibility>(std::make_shared<X11WindowTree>());
  install<EventPoster>(std::make_shared<X11EventPoster>());
  install<Clipboard>(std::make_shared<X11Clipboard>());
  install<Workspace>(std::make_shared<LinuxWorkspace>());
}

}  // namespace vexa::platform
