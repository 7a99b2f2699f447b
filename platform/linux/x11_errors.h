#pragma once
// The process's one X error handler. Xlib's own ends the process on any
// error, and a window that goes away between being listed and being read
// answers with one; ours never ends anything. An error is kept for the
// thread whose trap is open on that connection, and dropped otherwise. A
// connection that breaks is left to its display's exit handler (openDisplay
// sets one).

typedef struct _XDisplay Display;

namespace vexa::platform::x11 {

// Enables Xlib's threads and puts the handlers in place: before any display
// is opened, so that Xlib's own never runs, and again wherever another may
// have replaced it (every trap does).
void installErrorHandler();

// Catches the errors of one connection's requests made on this thread while
// it lives. Traps nest; the innermost on the connection catches.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to answer every request made so far; the first
  // error's code, 0 when there was none.
  int sync();

 private:
  friend struct TrapAccess;
  Display* display_;
  ErrorTrap* outer_;
  int error_ = 0;
};

}  // namespace vexa::platform::x11
