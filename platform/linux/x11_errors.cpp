#include "platform/linux/x11_errors.h"

#include <X11/Xlib.h>

#include <mutex>

namespace vexa::platform::x11 {
namespace {

thread_local ErrorTrap* innermost = nullptr;

// Xlib's own ends the process with exit() on the thread that found the
// connection broken; returning leaves it to the display's exit handler.
int leaveToExitHandler(Display*) { return 0; }

}  // namespace

struct TrapAccess {
  static int record(Display* display, XErrorEvent* error) {
    for (ErrorTrap* trap = innermost; trap; trap = trap->outer_)
      if (trap->display_ == display) {
        if (trap->error_ == 0) trap->error_ = error->error_code;
        break;
      }
    return 0;
  }
};

void installErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
  // The toolkit puts handlers of its own in when it opens its display; ours
  // go back, the same ones each time.
  XSetErrorHandler(TrapAccess::record);
  XSetIOErrorHandler(leaveToExitHandler);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(innermost) {
  installErrorHandler();
  // Errors of requests made before the trap are not its own.
  XSync(display_, False);
  error_ = 0;
  innermost = this;
}

ErrorTrap::~ErrorTrap() { innermost = outer_; }

int ErrorTrap::sync() {
  XSync(display_, False);
  return error_;
}

}  // namespace vexa::platform::x11
