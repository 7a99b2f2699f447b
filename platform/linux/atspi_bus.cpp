#include "platform/linux/atspi_bus.h"

#include <atspi/atspi.h>

#include <atomic>
#include <mutex>

namespace vexa::platform {

bool atspiBusReachable() {
  static std::atomic<bool> reached{false};
  if (reached) return true;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (!atspi_is_initialized()) atspi_init();
  reached = atspi_get_a11y_bus() != nullptr;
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
