#include "platform/linux/atspi_connection_context.h"

#include <atspi/atspi.h>
#include <dlfcn.h>

#include <atomic>

namespace vexa::platform::atspi {

namespace {

thread_local GMainContext* claimed = nullptr;
std::atomic<int> kept{0};

}  // namespace

void keepConnectionsOn(GMainContext* context) { claimed = context; }

int connectionsKept() { return kept; }

}  // namespace vexa::platform::atspi

// Takes the place of libatspi's own (it calls it through its PLT, and the
// program exports this one): the context libatspi names is replaced by the
// one the calling thread claimed.
extern "C" __attribute__((visibility("default"))) void atspi_dbus_connection_setup_with_g_main(
    DBusConnection* connection, GMainContext* context) {
  using Setup = void (*)(DBusConnection*, GMainContext*);
  static const auto libatspiSetup =
      reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
  if (vexa::platform::atspi::claimed) {
    context = vexa::platform::atspi::claimed;
    ++vexa::platform::atspi::kept;
  }
  libatspiSetup(connection, context);
}
