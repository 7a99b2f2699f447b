#pragma once
// Another application's user interface as an accessibility tree: elements
// with named attributes and actions, an application element per process, and
// observers of change notifications.
//
// Names follow the AX vocabulary throughout ("AXRole", "AXButton",
// "AXPress", "AXValueChanged"), whatever the backend reads underneath, so
// the scan, naming and action rules apply to every backend unchanged. A
// backend maps its own roles, states and actions onto these names.
//
// Attributes the system reads:
//   application element: AXTitle, AXWindows (list), AXFocusedWindow,
//     AXMainWindow, AXFocusedUIElement, AXMenuBar (elements)
//   any element: AXRole, AXSubrole, AXTitle, AXDescription, AXIdentifier,
//     AXHelp, AXPlaceholderValue (texts); AXValue (text, number or bool);
//     AXEnabled, AXFocused, AXSelected (bool); AXPosition (point, screen
//     points from the top-left of the main display, y down); AXSize (size);
//     AXChildren (list); AXParent (element)
// Attributes the system writes: AXValue, AXFocused, AXSelected, AXPosition,
//   AXSize.
// Actions: AXPress, AXOpen, AXShowDefaultUI, AXConfirm, AXScrollToVisible,
//   AXShowMenu, AXCancel.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>
#include <sys/types.h>

#include "base/json.h"

namespace vexa::platform {

// Result codes; agents see the numbers in messages ("AXPress failed: -25206").
enum class AXError : int32_t {
  success = 0,
  failure = -25200,
  illegalArgument = -25201,
  invalidUIElement = -25202,
  cannotComplete = -25204,
  attributeUnsupported = -25205,
  actionUnsupported = -25206,
  notificationUnsupported = -25207,
  notImplemented = -25208,
  notificationAlreadyRegistered = -25209,
  notificationNotRegistered = -25210,
  apiDisabled = -25211,
  noValue = -25212,
};

inline int32_t code(AXError error) { return static_cast<int32_t>(error); }

class AXUIElement;
using AXElementRef = std::shared_ptr<AXUIElement>;

struct AXPoint {
  double x = 0;
  double y = 0;
};

struct AXSize {
  double width = 0;
  double height = 0;
};

// One attribute value as handed over by the backend. Numbers are doubles;
// `json` carries structured values (arrays, objects) that a caller writes.
using AXValue = std::variant<std::string, double, bool, AXElementRef, std::vector<AXElementRef>,
                             AXPoint, AXSize, json>;

// A live element of another process. Every call is a synchronous request to
// that process and may fail; a failure never throws.
class AXUIElement {
 public:
  virtual ~AXUIElement() = default;

  virtual AXError copyAttributeValue(const std::string& attribute, AXValue& value) = 0;
  virtual AXError setAttributeValue(const std::string& attribute, const AXValue& value) = 0;
  virtual AXError isAttributeSettable(const std::string& attribute, bool& settable) = 0;
  virtual AXError copyActionNames(std::vector<std::string>& names) = 0;
  virtual AXError performAction(const std::string& action) = 0;
  virtual AXError getPid(pid_t& pid) = 0;
};

// Registration of change notifications for one process. Destroying the
// observer ends every registration.
class AXObserver {
 public:
  virtual ~AXObserver() = default;
  virtual AXError addNotification(const AXElementRef& element, const std::string& notification) = 0;
  virtual AXError removeNotification(const AXElementRef& element, const std::string& notification) = 0;
};

// A scan's reading of one window. While it lives, reads through root() and
// the elements reached from it may be answered from one bulk read of the
// tree made when it began; once it ends, every element reads live again.
class AXTreeRead {
 public:
  explicit AXTreeRead(AXElementRef root) : root_(std::move(root)) {}
  virtual ~AXTreeRead() = default;
  const AXElementRef& root() const { return root_; }

 private:
  AXElementRef root_;
};

class Accessibility {
 public:
  // Called for each notification, on a thread of the backend's choosing; it
  // must return promptly.
  using NotificationCallback = std::function<void(const std::string& notification)>;

  virtual ~Accessibility() = default;

  // Whether this process may read other applications' trees.
  virtual bool isProcessTrusted() = 0;
  // What the user does to make isProcessTrusted() true.
  virtual std::string trustHint() = 0;
  // Whether the accessibility service answers, waiting up to the limit for
  // one that is busy; backends that cannot be busy answer at once.
  virtual bool answersWithin(std::chrono::milliseconds /*limit*/) { return true; }

  // The root element of a process; reads through it fail when the process
  // is gone or exposes no tree.
  virtual AXElementRef applicationElement(pid_t pid) = 0;

  virtual AXError createObserver(pid_t pid, NotificationCallback callback,
                                 std::unique_ptr<AXObserver>& observer) = 0;

  // Begins a scan's reading of the window, reading at most nodeLimit nodes
  // in bulk; backends without a bulk read answer every read live.
  virtual std::unique_ptr<AXTreeRead> readTree(const AXElementRef& window, int64_t nodeLimit) {
    (void)nodeLimit;
    return std::make_unique<AXTreeRead>(window);
  }
};

}  // namespace vexa::platform
