#include "platform/linux/atspi_bulk_connection.h"

#include <map>
#include <string>

#include "platform/linux/atspi_dbus_call.h"

namespace vexa::platform::atspi {

namespace {

// More connections than this gained nothing measurable on Chromium.
constexpr int kLanes = 4;

// On the AT-SPI thread, like every use of these connections.
std::map<pid_t, uint64_t>& privateCounts() {
  static std::map<pid_t, uint64_t> counts;
  return counts;
}

// Where the application takes direct connections; empty when it takes none.
std::string directAddress(AtspiApplication* app) {
  DBusMessage* reply = callAndWait(
      atspi_get_a11y_bus(), dbus_message_new_method_call(app->bus_name, "/org/a11y/atspi/accessible/root",
                                                         "org.a11y.atspi.Application", "GetApplicationBusAddress"));
  if (!reply) return "";
  const char* address = nullptr;
  std::string out;
  if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) && address) out = address;
  dbus_message_unref(reply);
  return out;
}

// A private connection that has answered once, so a batch never runs on
// one the application refused.
DBusConnection* openLane(const std::string& address) {
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), nullptr);
  if (!connection) return nullptr;
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  DBusMessage* pong = callAndWait(connection, dbus_message_new_method_call(nullptr, "/", DBUS_INTERFACE_PEER, "Ping"));
  if (pong) {
    dbus_message_unref(pong);
    return connection;
  }
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
  return nullptr;
}

}  // namespace

std::unique_ptr<BulkConnection> BulkConnection::open(AtspiAccessible* ofApplication, pid_t pid) {
  AtspiApplication* app = ofApplication->parent.app;
  DBusConnection* shared = app && app->bus ? app->bus : atspi_get_a11y_bus();
  std::vector<DBusConnection*> lanes;
  if (app && app->bus_name && shared != atspi_get_a11y_bus()) {
    std::string address = directAddress(app);
    for (int i = 0; i < kLanes && !address.empty(); ++i)
      if (DBusConnection* lane = openLane(address)) lanes.push_back(lane);
    privateCounts()[pid] += 1 + lanes.size();  // the address and the pings
  }
  if (lanes.empty()) return std::unique_ptr<BulkConnection>(new BulkConnection({dbus_connection_ref(shared)}, false, pid));
  return std::unique_ptr<BulkConnection>(new BulkConnection(std::move(lanes), true, pid));
}

BulkConnection::~BulkConnection() {
  for (auto* lane : lanes_) {
    if (private_) dbus_connection_close(lane);
    dbus_connection_unref(lane);
  }
}

void BulkConnection::countSent() const {
  if (private_) ++privateCounts()[pid_];
}

uint64_t BulkConnection::sentPrivately(pid_t pid) {
  auto found = privateCounts().find(pid);
  return found == privateCounts().end() ? 0 : found->second;
}

}  // namespace vexa::platform::atspi
