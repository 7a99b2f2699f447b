#include "platform/linux/atspi_dbus_call.h"

namespace vexa::platform::atspi {

DBusMessage* callAndWait(DBusConnection* connection, DBusMessage* call, int timeoutMs) {
  if (!call) return nullptr;
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, timeoutMs, nullptr);
  dbus_message_unref(call);
  return reply;
}

}  // namespace vexa::platform::atspi
