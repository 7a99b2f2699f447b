/*
 * Offers and reads the X11 clipboard from one thread that owns the display connection after
 * construction. Public calls hand a closure to that thread through onThread() and wait for its
 * result, while run() alternates between X events and queued closures. While this process owns the
 * selection, its text lives in owned_ and serve() hands it to other clients; otherwise text() asks
 * the current owner. mutex_ guards only the task queue and the stop flag, since owned_ is touched
 * on the thread alone.
 */
#include "platform/linux/x11_clipboard.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "platform/linux/x11_windows.h"

namespace vexa::platform {
namespace {

constexpr auto kOwnerAnswerWait = std::chrono::milliseconds(1000);

}  // namespace

// The thread starts only once display, window and pipe all exist, so a joinable thread_ is what
// the other methods take as proof of a working clipboard.
X11Clipboard::X11Clipboard() {
  display_ = x11::openDisplay();
  if (!display_) return;
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display_, window_, PropertyChangeMask);
  int fds[2];
  if (pipe(fds) != 0) return;
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  thread_ = std::thread([this] { run(); });
}

X11Clipboard::~X11Clipboard() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    char c = 0;
    (void)!write(wakeWrite_, &c, 1);
    // The thread uses the pipe and the display until it returns, so both are closed only after the
    // join.
    thread_.join();
  }
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
  if (display_) XCloseDisplay(display_);
}

// Blocks until the clipboard thread has run the work, so calling it from that thread would wait
// forever.
template <class T>
T X11Clipboard::onThread(std::function<T()> work) {
  std::packaged_task<T()> task(std::move(work));
  auto result = task.get_future();
  {
    std::lock_guard lock(mutex_);
    // A packaged_task cannot be copied, which std::function requires, so the queue holds a
    // reference to this frame's task.
    tasks_.push_back([&task] { task(); });
  }
  // Written after the task is queued, so the woken thread finds it.
  char c = 0;
  (void)!write(wakeWrite_, &c, 1);
  return result.get();
}

bool X11Clipboard::available() { return thread_.joinable(); }

std::optional<std::string> X11Clipboard::text() {
  if (!thread_.joinable()) return std::nullopt;
  // Own text is answered directly: a request to ourselves would need serve() on the very thread
  // that is waiting here.
  return onThread<std::optional<std::string>>([this] { return owned_ ? owned_ : fetchFromOwner(); });
}

void X11Clipboard::clear() {
  if (!thread_.joinable()) return;
  onThread<bool>([this] {
    owned_.reset();
    XSetSelectionOwner(display_, x11::atom(display_, "CLIPBOARD"), None, CurrentTime);
    XFlush(display_);
    return true;
  });
}

bool X11Clipboard::setText(const std::string& text) {
  if (!thread_.joinable()) return false;
  return onThread<bool>([this, text] {
    Atom clipboard = x11::atom(display_, "CLIPBOARD");
    XSetSelectionOwner(display_, clipboard, window_, CurrentTime);
    // Asking the server back confirms the ownership; owned_ changes only when it was granted.
    if (XGetSelectionOwner(display_, clipboard) != window_) return false;
    owned_ = text;
    return true;
  });
}

std::optional<std::string> X11Clipboard::fetchFromOwner() {
  Atom clipboard = x11::atom(display_, "CLIPBOARD");
  if (XGetSelectionOwner(display_, clipboard) == None) return std::nullopt;
  Atom property = x11::atom(display_, "VEXA_CLIPBOARD");
  XConvertSelection(display_, clipboard, x11::atom(display_, "UTF8_STRING"), property, window_, CurrentTime);
  XFlush(display_);
  auto deadline = std::chrono::steady_clock::now() + kOwnerAnswerWait;
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    // Takes only the awaited answer; other events stay queued for run().
    if (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event)) {
      if (event.xselection.property == None) return std::nullopt;  // no text among its contents
      Atom type;
      int format;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      std::optional<std::string> text;
      // The length counts 32-bit units, so up to 64 MiB is read, and True deletes the property
      // once it is read to its end.
      if (XGetWindowProperty(display_, window_, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                             &after, &data) == Success &&
          data && format == 8)
        text = std::string(reinterpret_cast<char*>(data), count);
      if (data) XFree(data);
      return text;
    }
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    poll(&fd, 1, 20);
  }
  return std::nullopt;
}

void X11Clipboard::serve(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = request.display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  // None tells the requestor that it was refused; it stays so unless one of the branches below
  // stores data.
  reply.property = None;
  Atom utf8 = x11::atom(display_, "UTF8_STRING");
  Atom targets = x11::atom(display_, "TARGETS");
  Atom plain = x11::atom(display_, "text/plain;charset=utf-8");
  // Older clients may name no property; by convention the target then serves as one.
  Atom property = request.property == None ? request.target : request.property;
  if (owned_ && request.target == targets) {
    Atom offered[] = {targets, utf8, XA_STRING, plain};
    XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(offered), 4);
    reply.property = property;
  } else if (owned_ && (request.target == utf8 || request.target == XA_STRING || request.target == plain)) {
    XChangeProperty(display_, request.requestor, property, request.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(owned_->data()), static_cast<int>(owned_->size()));
    reply.property = property;
  }
  // Sent for refusals too, so the requestor is not left waiting.
  XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  XFlush(display_);
}

void X11Clipboard::run() {
  for (;;) {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == SelectionRequest) serve(event.xselectionrequest);
      if (event.type == SelectionClear) owned_.reset();
    }
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // Swapped out so that tasks run without the mutex and callers can queue more meanwhile.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    // A task may have pulled X events into Xlib's own queue, where poll() cannot see them, so
    // drain that queue before sleeping.
    if (!tasks.empty()) continue;
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    poll(fds, 2, 500);
    if (fds[1].revents & POLLIN) {
      char buffer[64];
      (void)!read(wakeRead_, buffer, sizeof buffer);
    }
  }
}

}  // namespace vexa::platform
