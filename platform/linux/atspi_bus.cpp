#include "platform/linux/atspi_bus.h"

#include "platform/linux/atspi_thread.h"

namespace vexa::platform {

bool atspiBusReachable() { return atspi::AtspiThread::shared().connected(); }

std::string atspiEnableHint() {
  return "Vexa reads applications through the AT-SPI accessibility bus, which this desktop session does not "
         "offer. Turn accessibility on (GNOME: gsettings set org.gnome.desktop.interface toolkit-accessibility "
         "true; elsewhere install at-spi2-core and start /usr/libexec/at-spi-bus-launcher --launch-immediately "
         "in the session), set QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 for Qt applications, then restart the "
         "applications you want to drive.";
}

}  // namespace vexa::platform
