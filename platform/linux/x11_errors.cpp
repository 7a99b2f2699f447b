#include "platform/linux/x11_errors.h"

#include <X11/Xlib.h>

#include <mutex>

namespace vexa::platform::x11 {
namespace {

thread_local ErrorTrap* innermost = nullptr;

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
  // The toolkit puts a handler of its own in when it opens its display; ours
  // goes back, the same one each time.
  XSetErrorHandler(TrapAccess::record);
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
