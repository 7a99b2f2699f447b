#pragma once
// One D-Bus request and the wait for its reply, for the calls libatspi does
// not make for us. On the AT-SPI thread only.
#include <dbus/dbus.h>

#include "platform/linux/atspi_thread.h"

namespace vexa::platform::atspi {

// Takes the call; answers the reply (the caller's to unref), or null for an
// error reply or a time-out.
DBusMessage* callAndWait(DBusConnection* connection, DBusMessage* call, int timeoutMs = AtspiThread::kCallTimeoutMs);

}  // namespace vexa::platform::atspi
