#pragma once
// The connections a scan's bulk read sends on. libatspi's connection to an
// application serves every caller and its events through the GLib loop,
// which costs a timer source, a wake-up and a pending call per request.
// Where the application takes direct connections (GTK, Chromium) the bulk
// read opens a few of its own and drives them by hand: the application's
// loop takes one request per connection per turn, so requests spread over
// several connections share its cost per turn. Elsewhere (Qt answers on
// the accessibility bus only) it sends on libatspi's connection. On the
// AT-SPI thread only.
#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vexa::platform::atspi {

class BulkConnection {
 public:
  static std::unique_ptr<BulkConnection> open(AtspiAccessible* ofApplication, pid_t pid);
  ~BulkConnection();
  BulkConnection(const BulkConnection&) = delete;
  BulkConnection& operator=(const BulkConnection&) = delete;

  // Never empty: libatspi's connection alone, or the private ones.
  const std::vector<DBusConnection*>& lanes() const { return lanes_; }
  // Private connections are read by hand; libatspi's through pending calls.
  bool isPrivate() const { return private_; }

  // libatspi's serials count what is sent on its connection; these count
  // what the bulk reads sent to an application on connections of their own.
  void countSent() const;
  static uint64_t sentPrivately(pid_t pid);

 private:
  BulkConnection(std::vector<DBusConnection*> lanes, bool isPrivate, pid_t pid)
      : lanes_(std::move(lanes)), private_(isPrivate), pid_(pid) {}

  std::vector<DBusConnection*> lanes_;  // owned references
  bool private_;
  pid_t pid_;
};

}  // namespace vexa::platform::atspi
