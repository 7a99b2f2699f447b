#pragma once
// What the desktop lets Vexa do, read afresh at every call, and the way to
// the place where the user changes it.
#include <string>

namespace vexa::platform {

// The link that opens the desktop's own accessibility setting.
inline constexpr const char* kAccessibilitySettings = "settings:accessibility";

class Permissions {
 public:
  virtual ~Permissions() = default;
  // Reading other applications' interfaces.
  virtual bool accessibilityGranted() = 0;
  // Sending synthetic input.
  virtual bool automationGranted() = 0;
  // Reading applications' menu bars.
  virtual bool systemEventsGranted() = 0;
  // Seeing other applications' windows.
  virtual bool screenRecordingGranted() = 0;
  // Does what the desktop's accessibility switch does.
  virtual void requestAccessibility() = 0;
  // Opens where the user changes a permission: a file link with the desktop's
  // opener, kAccessibilitySettings with the desktop's settings program; a
  // setting this desktop does not have is only logged.
  virtual void openSettings(const std::string& link) = 0;
};

}  // namespace vexa::platform
