/*
 * Presents processes and their top-level windows as accessibility elements read live from X11. The
 * tree owns the display connection; an application element looks up the windows of its pid and
 * makes window elements on demand, and those read or change one window. Elements cache no window
 * state, so two reads may differ. They share the tree's connection and lock its mutex around their
 * X requests, and their shared pointers keep the tree, and so the connection, alive.
 */
#include "platform/linux/x11_window_tree.h"

#include "platform/linux/atspi_bus.h"
#include "platform/linux/x11_windows.h"

namespace vexa::platform {
namespace {

// Made by ApplicationElement only after it found a display, so the methods here use the connection
// without testing it for null.
class WindowElement : public AXUIElement {
 public:
  WindowElement(std::shared_ptr<X11WindowTree> tree, Window window, pid_t pid)
      : tree_(std::move(tree)), window_(window), pid_(pid) {}

  AXError copyAttributeValue(const std::string& attribute, AXValue& value) override {
    // The mutex is not recursive: nothing called while it is held may lock it again.
    std::lock_guard lock(tree_->mutex());
    Display* d = tree_->display();
    if (attribute == "AXRole") return value = std::string("AXWindow"), AXError::success;
    if (attribute == "AXTitle") {
      auto title = x11::windowTitle(d, window_);
      if (!title) return AXError::noValue;
      value = *title;
      return AXError::success;
    }
    if (attribute == "AXPosition" || attribute == "AXSize") {
      auto frame = x11::frameOf(d, window_);
      // A window that closed after it was listed fails here, which tells the caller to drop the
      // element.
      if (!frame) return AXError::invalidUIElement;
      if (attribute == "AXPosition")
        value = AXPoint{static_cast<double>(frame->x), static_cast<double>(frame->y)};
      else
        value = AXSize{static_cast<double>(frame->width), static_cast<double>(frame->height)};
      return AXError::success;
    }
    if (attribute == "AXFocused" || attribute == "AXMain") {
      value = x11::focusedClient(d) == window_;
      return AXError::success;
    }
    if (attribute == "AXChildren") return value = std::vector<AXElementRef>{}, AXError::success;
    return AXError::attributeUnsupported;
  }

  // Success means the request was handed over, not that the window has changed: nothing waits for
  // the window manager, so a read straight after may still give the old frame.
  AXError setAttributeValue(const std::string& attribute, const AXValue& value) override {
    std::lock_guard lock(tree_->mutex());
    Display* d = tree_->display();
    if (attribute == "AXPosition") {
      auto p = std::get_if<AXPoint>(&value);
      if (!p) return AXError::illegalArgument;
      // The casts cut toward zero: 10.9 becomes 10 and -0.5 becomes 0.
      x11::moveFrame(d, window_, static_cast<int>(p->x), static_cast<int>(p->y));
      return AXError::success;
    }
    if (attribute == "AXSize") {
      auto s = std::get_if<AXSize>(&value);
      if (!s) return AXError::illegalArgument;
      x11::resizeFrame(d, window_, static_cast<int>(s->width), static_cast<int>(s->height));
      return AXError::success;
    }
    if (attribute == "AXMain" || attribute == "AXFocused") {
      x11::activate(d, window_);
      return AXError::success;
    }
    return AXError::attributeUnsupported;
  }

  AXError isAttributeSettable(const std::string& attribute, bool& settable) override {
    // These names must match the branches of setAttributeValue.
    settable = attribute == "AXPosition" || attribute == "AXSize" || attribute == "AXMain" || attribute == "AXFocused";
    return AXError::success;
  }
  AXError copyActionNames(std::vector<std::string>& names) override {
    names = {"AXRaise"};
    return AXError::success;
  }
  AXError performAction(const std::string& action) override {
    if (action != "AXRaise") return AXError::actionUnsupported;
    std::lock_guard lock(tree_->mutex());
    // Activation gives the window focus as well as raising it.
    x11::activate(tree_->display(), window_);
    return AXError::success;
  }
  AXError getPid(pid_t& pid) override {
    pid = pid_;
    return AXError::success;
  }

 private:
  std::shared_ptr<X11WindowTree> tree_;
  Window window_;
  pid_t pid_;
};

class ApplicationElement : public AXUIElement {
 public:
  ApplicationElement(std::shared_ptr<X11WindowTree> tree, pid_t pid) : tree_(std::move(tree)), pid_(pid) {}

  AXError copyAttributeValue(const std::string& attribute, AXValue& value) override {
    // The pointer is set once, in the tree's constructor, so it can be tested without the lock.
    if (!tree_->display()) return AXError::cannotComplete;
    if (attribute == "AXRole") return value = std::string("AXApplication"), AXError::success;
    std::vector<Window> windows;
    Window focused = 0;
    {
      // Held for the two queries only; building the elements below makes no X request.
      std::lock_guard lock(tree_->mutex());
      windows = x11::windowsOfProcess(tree_->display(), pid_);
      focused = x11::focusedClient(tree_->display());
    }
    auto element = [&](Window w) { return std::make_shared<WindowElement>(tree_, w, pid_); };
    if (attribute == "AXWindows" || attribute == "AXChildren") {
      std::vector<AXElementRef> list;
      // The list arrives bottom to top: A, B, C is returned as C, B, A.
      for (auto it = windows.rbegin(); it != windows.rend(); ++it) list.push_back(element(*it));  // front first
      value = std::move(list);
      return AXError::success;
    }
    if (attribute == "AXFocusedWindow" || attribute == "AXMainWindow") {
      if (windows.empty()) return AXError::noValue;
      // Focus may lie in another process; the topmost window of this one, the last in the list,
      // then stands in.
      bool ours = std::find(windows.begin(), windows.end(), focused) != windows.end();
      value = AXElementRef(element(ours ? focused : windows.back()));
      return AXError::success;
    }
    return AXError::attributeUnsupported;
  }
  AXError setAttributeValue(const std::string&, const AXValue&) override { return AXError::attributeUnsupported; }
  AXError isAttributeSettable(const std::string&, bool& settable) override {
    settable = false;
    return AXError::success;
  }
  AXError copyActionNames(std::vector<std::string>& names) override {
    names.clear();
    return AXError::success;
  }
  AXError performAction(const std::string&) override { return AXError::actionUnsupported; }
  AXError getPid(pid_t& pid) override {
    pid = pid_;
    return AXError::success;
  }

 private:
  std::shared_ptr<X11WindowTree> tree_;
  pid_t pid_;
};

}  // namespace

// A failed open leaves the pointer null: the tree still exists, and its application elements
// answer cannotComplete to reads.
X11WindowTree::X11WindowTree() : display_(x11::openDisplay()) {}

bool X11WindowTree::isProcessTrusted() { return display_ != nullptr && atspiBusReachable(); }

std::string X11WindowTree::trustHint() {
  if (!display_) return "Vexa needs an X display to reach applications: run it inside the desktop session (DISPLAY).";
  return atspiEnableHint();
}

X11WindowTree::~X11WindowTree() {
  if (display_) XCloseDisplay(display_);
}

AXElementRef X11WindowTree::applicationElement(pid_t pid) {
  // shared_from_this() needs the tree to be owned by a shared_ptr already; otherwise it throws.
  return std::make_shared<ApplicationElement>(shared_from_this(), pid);
}

AXError X11WindowTree::createObserver(pid_t, NotificationCallback, std::unique_ptr<AXObserver>&) {
  return AXError::notImplemented;
}

}  // namespace vexa::platform
