#include "platform/linux/atspi_bus.h"

#include <atomic>

#include "platform/linux/atspi_accessibility.h"

namespace vexa::platform {

bool atspiBusReachable() {
  // libatspi is asked only from its own thread, which the backend's check uses.
  static std::atomic<bool> reached{false};
  if (!reached) reached = atspi::AtspiAccessibility().isProcessTrusted();
  return reached;
}

std::string atspiEnableHint() {
  return "Vexa reads applications through the AT-SPI accessibility bus, which this desktop session does not "
         "offer. Turn accessibility on (GNOME: gsettings set org.gnome.desktop.interface toolkit-accessibility "
         "true; elsewhere install at-spi2-core and start /usr/libexec/at-spi-bus-launcher --launch-immediately "
         "in the session), set QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 for Qt applications, then restart the "
         "applications you want to drive.";
}

}  // namespace vexa::platform
