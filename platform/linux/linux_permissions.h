#pragma once
// The permissions as an X11 desktop with the AT-SPI bus has them: the bus
// answering with accessibility on, the XTest extension, and windows of
// other processes in the window list.
#include "platform/permissions.h"

namespace vexa::platform {

class LinuxPermissions : public Permissions {
 public:
  bool accessibilityGranted() override;
  bool automationGranted() override;
  bool systemEventsGranted() override;
  bool screenRecordingGranted() override;
  void requestAccessibility() override;
  void openSettings(const std::string& link) override;
};

}  // namespace vexa::platform
