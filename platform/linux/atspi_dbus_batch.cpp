#include "platform/linux/atspi_dbus_batch.h"

#include <atspi/atspi.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <unordered_map>

#include "platform/linux/atspi_bulk_connection.h"
#include "platform/linux/atspi_thread.h"

namespace vexa::platform::atspi {

DBusBatch::DBusBatch(BulkConnection& connection) : connection_(connection) {}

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

size_t DBusBatch::getAllProperties(const ObjectRef& object, const char* interface) {
  DBusMessage* m =
      dbus_message_new_method_call(object.bus.c_str(), object.path.c_str(), DBUS_INTERFACE_PROPERTIES, "GetAll");
  if (m) dbus_message_append_args(m, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID);
  return queue(m);
}

size_t DBusBatch::getText(const ObjectRef& object) {
  DBusMessage* m = dbus_message_new_method_call(object.bus.c_str(), object.path.c_str(), "org.a11y.atspi.Text",
                                                "GetText");
  dbus_int32_t start = 0, end = -1;
  if (m) dbus_message_append_args(m, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID);
  return queue(m);
}

namespace {

// A set of small numbers as the bit words AT-SPI's match rules take.
void appendBits(DBusMessageIter* into, const std::vector<uint32_t>& values, size_t words) {
  std::vector<dbus_uint32_t> bits(words, 0);
  for (uint32_t v : values)
    if (v / 32 < words) bits[v / 32] |= dbus_uint32_t{1} << (v % 32);
  DBusMessageIter array;
  dbus_message_iter_open_container(into, DBUS_TYPE_ARRAY, DBUS_TYPE_INT32_AS_STRING, &array);
  for (auto word : bits) dbus_message_iter_append_basic(&array, DBUS_TYPE_INT32, &word);
  dbus_message_iter_close_container(into, &array);
}

void appendInt(DBusMessageIter* into, dbus_int32_t value) { dbus_message_iter_append_basic(into, DBUS_TYPE_INT32, &value); }

// The accessibility bus allows each connection 128 unanswered requests; a
// window below that keeps the pipe full without meeting the limit.
constexpr size_t kInFlight = 100;

}  // namespace

size_t DBusBatch::getMatches(const ObjectRef& object, const MatchRule& match, int32_t count) {
  DBusMessage* m = dbus_message_new_method_call(object.bus.c_str(), object.path.c_str(),
                                                "org.a11y.atspi.Collection", "GetMatches");
  if (!m) return queue(m);
  DBusMessageIter args, rule, none;
  dbus_message_iter_init_append(m, &args);
  dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &rule);
  appendBits(&rule, {match.states.begin(), match.states.end()}, 2);
  appendInt(&rule, match.stateMatch);
  dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &none);
  dbus_message_iter_close_container(&rule, &none);
  appendInt(&rule, ATSPI_Collection_MATCH_ALL);
  appendBits(&rule, {match.roles.begin(), match.roles.end()}, (ATSPI_ROLE_LAST_DEFINED + 31) / 32);
  appendInt(&rule, ATSPI_Collection_MATCH_ANY);
  DBusMessageIter names;
  dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &names);
  for (const char* name : match.interfaces) dbus_message_iter_append_basic(&names, DBUS_TYPE_STRING, &name);
  dbus_message_iter_close_container(&rule, &names);
  appendInt(&rule, match.interfaceMatch);
  dbus_bool_t invert = FALSE;
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &invert);
  dbus_message_iter_close_container(&args, &rule);
  dbus_uint32_t sort = ATSPI_Collection_SORT_ORDER_CANONICAL;
  dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &sort);
  appendInt(&args, count);
  dbus_bool_t traverse = TRUE;
  dbus_message_iter_append_basic(&args, DBUS_TYPE_BOOLEAN, &traverse);
  return queue(m);
}

void DBusBatch::run() {
  replies_.assign(calls_.size(), nullptr);
  if (connection_.isPrivate())
    runPrivate();
  else
    runPending();
}

bool DBusBatch::take(size_t request, DBusMessage* reply) {
  if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
    bool answering = !dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY);
    dbus_message_unref(reply);
    return answering;
  }
  replies_[request] = reply;
  return true;
}

void DBusBatch::runPending() {
  DBusConnection* connection = connection_.lanes().front();
  std::vector<DBusPendingCall*> pending(calls_.size(), nullptr);
  size_t sent = 0;
  auto sendUpTo = [&](size_t limit) {
    for (; sent < calls_.size() && sent < limit; ++sent)
      if (calls_[sent])
        dbus_connection_send_with_reply(connection, calls_[sent], &pending[sent], AtspiThread::kCallTimeoutMs);
    dbus_connection_flush(connection);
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
      answering = take(i, reply) && answering;
    }
    if (answering) sendUpTo(i + 1 + kInFlight);
  }
}

// Requests go out over every lane, each lane keeping a window in flight;
// replies are matched to requests by serial as they are read. An
// application that answers nothing for a call's time-out ends the batch,
// leaving what it did not answer null.
void DBusBatch::runPrivate() {
  struct Lane {
    DBusConnection* connection;
    std::unordered_map<dbus_uint32_t, size_t> waiting;  // serial -> request
  };
  std::vector<Lane> lanes;
  for (auto* connection : connection_.lanes()) lanes.push_back({connection, {}});
  std::vector<pollfd> fds(lanes.size());
  size_t sent = 0, unanswered = 0;
  const auto timeout = std::chrono::milliseconds(AtspiThread::kCallTimeoutMs);
  auto lastAnswer = std::chrono::steady_clock::now();
  for (;;) {
    for (auto& lane : lanes)
      for (; sent < calls_.size() && lane.waiting.size() < kInFlight; ++sent) {
        dbus_uint32_t serial = 0;
        if (!calls_[sent] || !dbus_connection_send(lane.connection, calls_[sent], &serial)) continue;
        lane.waiting[serial] = sent;
        ++unanswered;
        connection_.countSent();
      }
    if (unanswered == 0) return;  // every window had room, so everything was sent
    auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout - (std::chrono::steady_clock::now() - lastAnswer));
    if (left.count() <= 0) return;
    for (size_t i = 0; i < lanes.size(); ++i) {
      int fd = -1;
      dbus_connection_get_unix_fd(lanes[i].connection, &fd);
      bool writing = dbus_connection_has_messages_to_send(lanes[i].connection);
      fds[i] = {fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return;
    for (size_t i = 0; i < lanes.size(); ++i) {
      Lane& lane = lanes[i];
      if (fds[i].revents == 0) continue;
      if (!dbus_connection_read_write(lane.connection, 0)) return;  // the application went away
      while (DBusMessage* message = dbus_connection_pop_message(lane.connection)) {
        auto found = lane.waiting.find(dbus_message_get_reply_serial(message));
        if (found == lane.waiting.end()) {  // not a reply to this batch
          dbus_message_unref(message);
          continue;
        }
        size_t request = found->second;
        lane.waiting.erase(found);
        --unanswered;
        take(request, message);
        lastAnswer = std::chrono::steady_clock::now();
      }
    }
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
