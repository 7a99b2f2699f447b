#pragma once
// The window picker that the user operates to choose one window to record,
// and the modal alert of the recorder. Both are shown on the main thread and
// never block the caller: the picker answers through its callbacks.
#include <functional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace vexa::platform {

class WindowPicker {
 public:
  struct Callbacks {
    std::function<void(const ShareableWindow& window)> picked;
    std::function<void()> cancelled;
    // The picker could not be shown.
    std::function<void(const std::string& description)> failed;
  };

  virtual ~WindowPicker() = default;
  // Offers the windows of every application whose id is not in the list;
  // at most one of the callbacks comes, and none after dismiss().
  virtual void present(const std::vector<std::string>& excludedApplicationIds, Callbacks callbacks) = 0;
  virtual void dismiss() = 0;
};

class Alerts {
 public:
  virtual ~Alerts() = default;
  // A modal warning with a message and an informative text.
  virtual void showWarning(const std::string& message, const std::string& informative) = 0;
};

}  // namespace vexa::platform
