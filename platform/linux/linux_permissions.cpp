/*
 * Answers permission questions by probing the desktop, since each answer is worked out afresh and
 * nothing is stored between calls. Accessibility and system events both read one D-Bus property
 * and differ in how they treat a missing reply. Automation and screen recording each open a
 * short-lived X11 connection. The D-Bus calls block the calling thread, bounded by kCallTimeoutMs.
 */
#include "platform/linux/linux_permissions.h"

#include <gio/gio.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/process.h"
#include "platform/linux/x11_windows.h"

// Last: Xlib's macros would break the headers above.
#include <X11/extensions/XTest.h>

namespace vexa::platform {
namespace {

// Closes the display on every return path. unique_ptr skips the deleter for a null pointer, so a
// failed open needs no special case.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatus = "org.a11y.Status";
constexpr int kCallTimeoutMs = 2000;

// Returns a reference the caller must unref, or null when there is no session bus. The connection
// itself is shared within the process, so dropping the reference does not close it for other
// holders.
GDBusConnection* sessionBus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  return bus;
}

// org.a11y.Status.IsEnabled on the session bus; nothing when the
// accessibility bus's launcher does not answer.
std::optional<bool> accessibilityEnabled() {
  GDBusConnection* bus = sessionBus();
  if (!bus) return std::nullopt;
  GError* error = nullptr;
  // NO_AUTO_START keeps a mere question from launching the accessibility service; with no owner on
  // the bus name, the call fails and the result is empty.
  GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kBusPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kStatus, "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::optional<bool> enabled;
  // A reply of another type leaves the result empty, the same as no answer.
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) enabled = g_variant_get_boolean(boxed);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return enabled;
}

// GNOME's settings have an accessibility panel; where they are not
// installed, the desktop has no accessibility setting to open.
std::optional<std::vector<std::string>> accessibilitySettingsCommand() {
  if (!base::findExecutable("gnome-control-center")) return std::nullopt;
  return std::vector<std::string>{"gnome-control-center", "universal-access"};
}

}  // namespace

// Both "off" and "no answer" count as not granted here, whereas systemEventsGranted accepts "off",
// because it only needs the service to reply.
bool LinuxPermissions::accessibilityGranted() { return accessibilityEnabled().value_or(false); }

bool LinuxPermissions::automationGranted() {
  DisplayPtr display(x11::openDisplay());
  if (!display) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  // The four numbers are required by the call but not used; only the extension's presence matters.
  return XTestQueryExtension(display.get(), &event, &error, &major, &minor);
}

bool LinuxPermissions::systemEventsGranted() { return accessibilityEnabled().has_value(); }

bool LinuxPermissions::screenRecordingGranted() {
  DisplayPtr display(x11::openDisplay());
  if (!display) return false;
  const pid_t self = ::getpid();
  for (Window window : x11::clientWindows(display.get())) {
    auto owner = x11::windowPid(display.get(), window);
    // One window of another process is enough, and a window that gives no process id counts as
    // another's. With only our own windows, or none, the answer is false.
    if (!owner || *owner != self) return true;
  }
  return false;
}

void LinuxPermissions::requestAccessibility() {
  GDBusConnection* bus = sessionBus();
  if (!bus) return;
  GError* error = nullptr;
  // Unlike the read above, this call may start the service, as switching it on needs something to
  // receive the setting. On failure the reply is null, hence the check before it is released.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, kBusPath, "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", kStatus, "IsEnabled", g_variant_new_boolean(TRUE)), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &error);
  if (error) {
    Log::error("permissions", std::string("could not switch accessibility on: ") + error->message);
    g_error_free(error);
  }
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
}

void LinuxPermissions::openSettings(const std::string& link) {
  std::optional<std::vector<std::string>> command;
  if (link.starts_with("file:"))
    command = std::vector<std::string>{"xdg-open", link};
  else if (link == kAccessibilitySettings)
    command = accessibilitySettingsCommand();
  // Reached for an unknown link, and also for the accessibility link when GNOME's settings program
  // is not installed.
  if (!command) {
    Log::info("permissions", "no settings on this desktop for " + link);
    return;
  }
  if (auto started = base::spawnDetached(*command); !started)
    Log::error("permissions", "could not open " + link + ": " + started.error());
}

}  // namespace vexa::platform
