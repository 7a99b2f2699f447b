#include "platform/linux/libnotify_notifications.h"

#include <libnotify/notify.h>

#include <cstdlib>
#include <string>

#include "base/log.h"

namespace vexa::platform {

bool LibnotifyNotifications::ensureInitialised() {
  // Without a session bus there is no service to talk to; libnotify would
  // otherwise try to start one.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
  if (!initialised_) initialised_ = notify_init("Vexa");
  return initialised_;
}

bool LibnotifyNotifications::requestAuthorization() {
  return queue_.sync([this] {
    if (!ensureInitialised()) return false;
    GList* capabilities = notify_get_server_caps();
    bool served = capabilities != nullptr;
    g_list_free_full(capabilities, g_free);
    return served;
  });
}

void LibnotifyNotifications::post(const Notification& notification) {
  queue_.post([this, notification] {
    if (ensureInitialised()) {
      // The notice has a summary and a body; a subtitle leads the body.
      std::string body =
          notification.subtitle.empty() ? notification.body : notification.subtitle + "\n" + notification.body;
      NotifyNotification* notice = notify_notification_new(notification.title.c_str(), body.c_str(), nullptr);
      if (!notification.category.empty()) notify_notification_set_category(notice, notification.category.c_str());
      notify_notification_set_hint(notice, "suppress-sound", g_variant_new_boolean(FALSE));
      GError* error = nullptr;
      bool shown = notify_notification_show(notice, &error);
      if (error) g_error_free(error);
      g_object_unref(notice);
      if (shown) return;
    }
    Log::info("notify", notification.title + ": " + notification.body);
  });
}

}  // namespace vexa::platform
