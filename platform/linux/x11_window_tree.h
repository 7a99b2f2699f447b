#pragma once
// The window level of the accessibility tree, read from X11: an application
// element per process whose AXWindows, AXFocusedWindow and AXMainWindow are
// its top-level windows, and window elements with AXTitle, AXPosition and
// AXSize (the frame, decorations included; both settable), AXMain and
// AXFocused. Windows have no children here: the contents of a window come
// from the toolkit's accessibility bus, whose backend can hand window-level
// reads to this one.
#include <X11/Xlib.h>

#include <memory>
#include <mutex>

#include "platform/accessibility.h"

namespace vexa::platform {

class X11WindowTree : public Accessibility, public std::enable_shared_from_this<X11WindowTree> {
 public:
  X11WindowTree();
  ~X11WindowTree() override;

  // Reading other applications needs both the display and the accessibility bus.
  bool isProcessTrusted() override;
  std::string trustHint() override;
  AXElementRef applicationElement(pid_t pid) override;
  AXError createObserver(pid_t pid, NotificationCallback callback, std::unique_ptr<AXObserver>& observer) override;

  // For the elements: one request at a time on the shared connection.
  std::mutex& mutex() { return mutex_; }
  Display* display() const { return display_; }

 private:
  std::mutex mutex_;  // guards the display
  Display* display_ = nullptr;
};

}  // namespace vexa::platform
