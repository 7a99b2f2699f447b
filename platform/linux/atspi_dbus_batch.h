#pragma once
// Many D-Bus requests to one application, all sent before the first reply
// is awaited, so they cost about one round trip together instead of one
// each. On the AT-SPI thread only.
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <memory>
#include <string>
#include <vector>

namespace vexa::platform::atspi {

// An object on the bus: the application's bus name and the object's path.
struct ObjectRef {
  std::string bus;
  std::string path;
  bool operator==(const ObjectRef&) const = default;
  bool operator<(const ObjectRef& other) const {
    return bus != other.bus ? bus < other.bus : path < other.path;
  }
};

class BulkConnection;

class DBusBatch {
 public:
  explicit DBusBatch(BulkConnection& connection);
  ~DBusBatch();
  DBusBatch(const DBusBatch&) = delete;
  DBusBatch& operator=(const DBusBatch&) = delete;

  // Each answers the request's number.
  size_t call(const ObjectRef& object, const char* interface, const char* method);
  size_t getProperty(const ObjectRef& object, const char* interface, const char* property);
  size_t getAllProperties(const ObjectRef& object, const char* interface);
  size_t getText(const ObjectRef& object);  // the Text interface's whole text
  // The object's descendants in tree order, at most count, that the rule
  // matches (the Collection interface).
  struct MatchRule {
    std::vector<AtspiStateType> states;
    AtspiCollectionMatchType stateMatch = ATSPI_Collection_MATCH_ALL;
    std::vector<AtspiRole> roles;  // any of them; empty: any role
    std::vector<const char*> interfaces;  // the Collection's lower-case names
    AtspiCollectionMatchType interfaceMatch = ATSPI_Collection_MATCH_ALL;
  };
  size_t getMatches(const ObjectRef& object, const MatchRule& rule, int32_t count);

  // Sends what was queued and waits for every reply or its time-out.
  void run();
  size_t size() const { return calls_.size(); }
  // The reply, or null for an error or a time-out; owned by the batch.
  DBusMessage* reply(size_t request) const;

 private:
  size_t queue(DBusMessage* message);
  void runPending();
  void runPrivate();
  // Keeps the reply, or drops an error reply; answers whether the
  // application is still answering.
  bool take(size_t request, DBusMessage* reply);

  BulkConnection& connection_;
  std::vector<DBusMessage*> calls_;
  std::vector<DBusMessage*> replies_;
};

// Reading replies. A reader that meets another type answers false.
bool readRef(DBusMessageIter* iter, ObjectRef& out);
bool readString(DBusMessageIter* iter, std::string& out);
// The first argument of a reply, entering a variant (properties) first.
bool firstArgument(DBusMessage* reply, DBusMessageIter* iter);

}  // namespace vexa::platform::atspi
