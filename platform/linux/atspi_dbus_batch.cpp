#include "platform/linux/atspi_dbus_batch.h"

#include <atspi/atspi.h>

#include "platform/linux/atspi_thread.h"

namespace vexa::platform::atspi {

DBusBatch::DBusBatch(DBusConnection* connection) : connection_(connection) {}

DBusBatch::~DBusBatch() {
  for (auto* m : calls_)
    if (m) dbus_message_unref(m);
  for (auto* m : replies_)
    if (m) dbus_message_unref(m);
}

size_t DBusBatch::queue(DBusMessage* message) {
  calls_.push_back(message);
  return calls_.size() - 1;
}

size_t DBusBatch::call(const ObjectRef& object, const char* interface, const char* method) {
  return queue(dbus_message_new_method_call(object.bus.c_str(), object.path.c_str(), interface, method));
}

size_t DBusBatch::getProperty(const ObjectRef& object, const char* interface, const char* property) {
  DBusMessage* m =
      dbus_message_new_method_call(object.bus.c_str(), object.path.c_str(), DBUS_INTERFACE_PROPERTIES, "Get");
  if (m) dbus_message_append_args(m, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  return queue(m);
}

size_t DBusBatch::getText(const ObjectRef& object) {
  DBusMessage* m = dbus_message_new_method_call(object.bus.c_str(), object.path.c_str(), "org.a11y.atspi.Text",
                                                "GetText");
  dbus_int32_t start = 0, end = -1;
  if (m) dbus_message_append_args(m, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID);
  return queue(m);
}

void DBusBatch::run() {
  // The accessibility bus allows each connection 128 unanswered requests;
  // a window below that keeps the pipe full without meeting the limit.
  constexpr size_t kInFlight = 100;
  replies_.assign(calls_.size(), nullptr);
  if (!connection_) return;
  std::vector<DBusPendingCall*> pending(calls_.size(), nullptr);
  size_t sent = 0;
  auto sendUpTo = [&](size_t limit) {
    for (; sent < calls_.size() && sent < limit; ++sent)
      if (calls_[sent])
        dbus_connection_send_with_reply(connection_, calls_[sent], &pending[sent], AtspiThread::kCallTimeoutMs);
    dbus_connection_flush(connection_);
  };
  sendUpTo(kInFlight);
  // An application that stopped answering lets one window of requests time
  // out together; the rest are not sent.
  bool answering = true;
  for (size_t i = 0; i < pending.size(); ++i) {
    if (pending[i]) {
      dbus_pending_call_block(pending[i]);
      DBusMessage* reply = dbus_pending_call_steal_reply(pending[i]);
      dbus_pending_call_unref(pending[i]);
      if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        if (dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY)) answering = false;
        dbus_message_unref(reply);
        reply = nullptr;
      }
      replies_[i] = reply;
    }
    if (answering) sendUpTo(i + 1 + kInFlight);
  }
}

DBusMessage* DBusBatch::reply(size_t request) const { return request < replies_.size() ? replies_[request] : nullptr; }

bool readRef(DBusMessageIter* iter, ObjectRef& out) {
  if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_STRUCT) return false;
  DBusMessageIter fields;
  dbus_message_iter_recurse(iter, &fields);
  const char* bus = nullptr;
  const char* path = nullptr;
  if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) return false;
  dbus_message_iter_get_basic(&fields, &bus);
  dbus_message_iter_next(&fields);
  if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH) return false;
  dbus_message_iter_get_basic(&fields, &path);
  out = {bus ? bus : "", path ? path : ""};
  return true;
}

bool readString(DBusMessageIter* iter, std::string& out) {
  if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_STRING) return false;
  const char* text = nullptr;
  dbus_message_iter_get_basic(iter, &text);
  out = text ? text : "";
  return true;
}

bool firstArgument(DBusMessage* reply, DBusMessageIter* iter) {
  if (!reply || !dbus_message_iter_init(reply, iter)) return false;
  if (dbus_message_iter_get_arg_type(iter) == DBUS_TYPE_VARIANT) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(iter, &inner);
    *iter = inner;
  }
  return true;
}

}  // namespace vexa::platform::atspi
