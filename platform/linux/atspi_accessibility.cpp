#include "platform/linux/atspi_accessibility.h"

#include <atspi/atspi.h>

#include <map>
#include <set>

#include "platform/linux/atspi_bulk_connection.h"
#include "platform/linux/atspi_dbus_call.h"
#include "platform/linux/atspi_element.h"
#include "platform/linux/atspi_roles.h"
#include "platform/linux/atspi_thread.h"
#include "platform/linux/atspi_tree_search.h"
#include "platform/linux/atspi_tree_snapshot.h"

namespace vexa::platform::atspi {

namespace {

// Notifications of one process. The AT-SPI listener is shared by every
// registration of the observer; events of other applications are dropped
// by comparing the sender's bus name, which needs no round trip.
class AtspiObserver : public AXObserver {
 public:
  AtspiObserver(pid_t pid, Accessibility::NotificationCallback callback)
      : pid_(pid), callback_(std::move(callback)) {}

  ~AtspiObserver() override {
    AtspiThread::shared().call([this] {
      for (auto& [type, users] : eventTypes_) atspi_event_listener_deregister(listener_, type.c_str(), nullptr);
      eventTypes_.clear();
      if (listener_) g_object_unref(listener_);
      listener_ = nullptr;
    });
  }

  AXError addNotification(const AXElementRef& element, const std::string& notification) override {
    const auto& types = eventTypesFor(notification);
    if (types.empty()) return AXError::notificationUnsupported;
    return AtspiThread::shared().call([&] {
      if (!AtspiThread::shared().connected()) return AXError::apiDisabled;
      if (names_.count(notification)) return AXError::notificationAlreadyRegistered;
      auto* target = dynamic_cast<AtspiElement*>(element.get());
      AtspiAccessible* accessible = target ? target->accessible() : nullptr;
      if (!accessible || !accessible->parent.app) return AXError::invalidUIElement;
      busName_ = accessible->parent.app->bus_name;
      if (!listener_) listener_ = atspi_event_listener_new(&AtspiObserver::onEvent, this, nullptr);
      for (size_t i = 0; i < types.size(); ++i) {
        if (eventTypes_[types[i]]++ > 0) continue;
        GError* error = nullptr;
        if (atspi_event_listener_register(listener_, types[i].c_str(), &error)) continue;
        if (error) g_error_free(error);
        eventTypes_.erase(types[i]);
        for (size_t j = 0; j < i; ++j) release(types[j]);
        return AXError::cannotComplete;
      }
      names_.insert(notification);
      return AXError::success;
    });
  }

  AXError removeNotification(const AXElementRef&, const std::string& notification) override {
    return AtspiThread::shared().call([&] {
      if (!names_.erase(notification)) return AXError::notificationNotRegistered;
      for (const auto& type : eventTypesFor(notification)) release(type);
      return AXError::success;
    });
  }

 private:
  void release(const std::string& type) {
    auto it = eventTypes_.find(type);
    if (it == eventTypes_.end() || --it->second > 0) return;
    atspi_event_listener_deregister(listener_, type.c_str(), nullptr);
    eventTypes_.erase(it);
  }

  // On the AT-SPI thread, possibly inside another call's wait for a reply.
  static void onEvent(AtspiEvent* event, void* data) {
    auto* self = static_cast<AtspiObserver*>(data);
    if (event && event->source) {
      AtspiApplication* app = event->source->parent.app;
      if (app && app->bus_name && self->busName_ == app->bus_name && event->type) {
        std::string type = event->type;
        for (const auto& name : self->names_) {
          bool matches = false;
          for (const auto& registered : eventTypesFor(name)) matches = matches || eventMatches(registered, type);
          if (matches) {
            self->callback_(name);
            break;
          }
        }
      }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  pid_t pid_;
  Accessibility::NotificationCallback callback_;
  // Touched only on the AT-SPI thread.
  AtspiEventListener* listener_ = nullptr;
  std::string busName_;
  std::set<std::string> names_;
  std::map<std::string, int> eventTypes_;  // AT-SPI event type -> registrations using it
};

}  // namespace

// Nothing refuses a process that reached the accessibility bus; a registry
// slow to answer is busy, which answersWithin tells apart.
bool AtspiAccessibility::isProcessTrusted() { return AtspiThread::shared().connected(); }

bool AtspiAccessibility::answersWithin(std::chrono::milliseconds limit) {
  auto& thread = AtspiThread::shared();
  if (!thread.connected()) return false;
  return thread.call([limit] {
    // Asked of the registry itself: libatspi may answer the desktop's
    // children from what it cached.
    DBusMessage* call = dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                                     DBUS_INTERFACE_PROPERTIES, "Get");
    const char* interface = "org.a11y.atspi.Accessible";
    const char* property = "ChildCount";
    if (call)
      dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
    DBusMessage* reply = callAndWait(atspi_get_a11y_bus(), call, static_cast<int>(limit.count()));
    if (reply) dbus_message_unref(reply);
    return reply != nullptr;
  });
}

std::string AtspiAccessibility::trustHint() {
  return "The AT-SPI accessibility bus is not reachable. Run Vexa inside a desktop session with accessibility "
         "enabled (gsettings set org.gnome.desktop.interface toolkit-accessibility true, or start "
         "/usr/libexec/at-spi-bus-launcher), then start Vexa again.";
}

AXElementRef AtspiAccessibility::applicationElement(pid_t pid) {
  auto app = AtspiElement::application(pid);
  auto* element = static_cast<AtspiElement*>(app.get());
  AtspiThread::shared().call([element] {
    if (!AtspiThread::shared().connected()) return;
    // Each scan starts from here: what libatspi cached of the tree before
    // may have changed without an event saying so.
    if (AtspiAccessible* accessible = element->accessible()) atspi_accessible_clear_cache(accessible);
  });
  return app;
}

namespace {

// Ends the bulk answers with the scan, so no later read sees the tree as
// it was then.
class SnapshotRead : public AXTreeRead {
 public:
  SnapshotRead(AXElementRef root, std::shared_ptr<TreeSnapshot> snapshot)
      : AXTreeRead(std::move(root)), snapshot_(std::move(snapshot)) {}
  ~SnapshotRead() override { snapshot_->close(); }

 private:
  std::shared_ptr<TreeSnapshot> snapshot_;
};

}  // namespace

std::unique_ptr<AXTreeRead> AtspiAccessibility::readTree(const AXElementRef& window, int64_t nodeLimit) {
  auto* element = dynamic_cast<AtspiElement*>(window.get());
  if (reads_ == ScanReads::perNode || !element) return std::make_unique<AXTreeRead>(window);
  auto snapshot = AtspiThread::shared().call([&]() -> std::shared_ptr<TreeSnapshot> {
    if (!AtspiThread::shared().connected()) return nullptr;
    AtspiAccessible* accessible = element->accessible();
    if (!accessible) return nullptr;
    GError* error = nullptr;
    guint pid = atspi_accessible_get_process_id(accessible, &error);
    if (error) {
      g_error_free(error);
      return nullptr;
    }
    return TreeSnapshot::read(accessible, static_cast<pid_t>(pid), nodeLimit);
  });
  if (!snapshot) return std::make_unique<AXTreeRead>(window);
  return std::make_unique<SnapshotRead>(element->withSnapshot(snapshot), snapshot);
}

uint64_t AtspiAccessibility::messagesSent(pid_t pid) {
  return AtspiThread::shared().call([pid]() -> uint64_t {
    if (!AtspiThread::shared().connected()) return 0;
    // The connection to the application: a direct one where the toolkit
    // offers it, else the accessibility bus. Found once, so finding it is
    // not counted.
    static std::map<pid_t, DBusConnection*> connections;
    auto found = connections.find(pid);
    if (found == connections.end()) {
      AtspiAccessible* app = findApplication(pid);
      DBusConnection* bus = app && app->parent.app && app->parent.app->bus ? app->parent.app->bus : atspi_get_a11y_bus();
      if (app) g_object_unref(app);
      found = connections.emplace(pid, dbus_connection_ref(bus)).first;
    }
    DBusConnection* bus = found->second;
    // Serials count up by one per message a connection sends; a ping that
    // wants no reply reads the counter.
    const char* destination = bus == atspi_get_a11y_bus() ? "org.freedesktop.DBus" : nullptr;
    DBusMessage* ping =
        dbus_message_new_method_call(destination, "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping");
    dbus_message_set_no_reply(ping, TRUE);
    dbus_uint32_t serial = 0;
    dbus_connection_send(bus, ping, &serial);
    dbus_connection_flush(bus);
    dbus_message_unref(ping);
    return serial + BulkConnection::sentPrivately(pid);
  });
}

AXError AtspiAccessibility::createObserver(pid_t pid, NotificationCallback callback,
                                           std::unique_ptr<AXObserver>& observer) {
  if (!AtspiThread::shared().connected()) return AXError::apiDisabled;
  observer = std::make_unique<AtspiObserver>(pid, std::move(callback));
  return AXError::success;
}

}  // namespace vexa::platform::atspi
