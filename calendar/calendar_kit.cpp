/*
 * Decides whether calendars and reminders may be read, asks the store for access where asking can
 * help, and words the answer for a refused caller. ensureAccess reads the current status and, if a
 * request is possible, blocks in requestAndWait until the store answers or options_.accessWait
 * runs out. The static request functions do not block and deliver their answer through the main
 * queue. accessError turns the status name into a message, a fix and a folder URL. The status
 * itself is not cached here; besides the options, a kit keeps just its two upgrade flags between
 * calls.
 */
#include "calendar/calendar_kit.h"

#include <memory>

#include "base/main_queue.h"
#include "base/semaphore.h"
#include "platform/platform.h"

namespace vexa::calendar {
namespace {

using platform::AuthorizationStatus;

// Looked up afresh on each call, so the kit holds no backend pointer between calls.
std::shared_ptr<platform::CalendarStore> store() { return platform::get<platform::CalendarStore>(); }

std::string nameOf(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::notDetermined: return "not_determined";
    case AuthorizationStatus::restricted: return "restricted";
    case AuthorizationStatus::denied: return "denied";
    case AuthorizationStatus::fullAccess: return "granted";
    case AuthorizationStatus::writeOnly: return "write_only";
  }
  return "unknown";
}

// file:// with every byte outside the unreserved set and "/" escaped.
std::string fileURL(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string url = "file://";
  // The unsigned type matters: isalnum is undefined for negative values other than EOF, and c >> 4
  // has to stay within 0 to 15 to index hex. A blank, byte 0x20, becomes %20.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

void requestOnMainQueue(EntityType type, std::function<void(bool)> completion) {
  store()->requestFullAccess(type, [completion = std::move(completion)](bool granted) {
    // The store's callback only posts; the caller's completion runs from the main queue, whichever
    // thread the store answers on.
    base::MainQueue::post([completion, granted] { completion(granted); });
  });
}

}  // namespace

CalendarKit::CalendarKit(Options options) : options_(options) {}

bool CalendarKit::ensureAccess(EntityType type) {
  auto events = store();
  switch (events->authorizationStatus(type)) {
    case AuthorizationStatus::fullAccess:
      return true;
    case AuthorizationStatus::notDetermined:
      return requestAndWait(*events, type);
    case AuthorizationStatus::writeOnly: {
      auto& attempted = type == EntityType::events ? attemptedEventsUpgrade_ : attemptedRemindersUpgrade_;
      // exchange returns the earlier value, so of several concurrent callers just one sees false
      // and goes on to ask. The others, and later calls on this kit, are refused at once for as
      // long as the status stays write-only.
      if (attempted.exchange(true)) return false;
      return requestAndWait(*events, type);
    }
    default:
      return false;
  }
}

// A timeout reads as a refusal, because granted starts out false and the result of the wait is
// ignored. An answer that arrives later reaches just the shared Answer; the next ensureAccess goes
// by the status the store reports then.
bool CalendarKit::requestAndWait(platform::CalendarStore& events, EntityType type) {
  // Shared with the completion, which may come after the wait has ended.
  struct Answer {
    std::atomic<bool> granted{false};
    base::Semaphore done;
  };
  auto answer = std::make_shared<Answer>();
  events.requestFullAccess(type, [answer](bool granted) {
    // Stored before the signal, so that the woken waiter reads the answer and not the initial
    // false.
    answer->granted = granted;
    answer->done.signal();
  });
  (void)answer->done.wait(options_.accessWait);
  return answer->granted;
}

std::string CalendarKit::statusName(EntityType type) { return nameOf(store()->authorizationStatus(type)); }

json CalendarKit::accessError(EntityType type) {
  std::string entity = type == EntityType::events ? "Calendar" : "Reminders";
  std::string folder = store()->location().string();
  std::string url = fileURL(folder);
  // Read once, so that the message and auth_status describe the same status. The branches below
  // compare against the texts of nameOf, so a change there has to be made here too.
  std::string status = statusName(type);
  std::string remedy = "make " + folder + " readable and writable (chmod u+rwx " + folder +
                       ") or point vexa_calendars_dir in ~/.vexa/defaults.json at another vdir folder";
  std::string message;
  if (status == "write_only") {
    message = "Vexa has write-only " + entity + " access (" + status + "); reading requires full access. Ask the user to " +
              remedy + " — folder: " + url + ".";
  } else if (status == "denied" || status == "restricted") {
    message = entity + " access was previously denied (" + status + "): the calendar folder cannot be read. Ask the user to " +
              remedy + " — folder: " + url + ".";
  } else if (status == "not_determined") {
    message = entity + " access has not been requested yet. Re-run this action; Vexa will create the calendar folder " +
              folder + " once.";
  } else {
    message = entity + " access is not granted (status: " + status + "). Ask the user to " + remedy + " — folder: " +
              url + ".";
  }
  std::string what = type == EntityType::events ? "calendars" : "reminders";
  std::string fix = "Run chmod u+rwx " + folder + " or set vexa_calendars_dir in ~/.vexa/defaults.json to a readable vdir folder, so Vexa can read your " + what + ".";
  return {{"error", message}, {"settings_url", url}, {"fix", fix}, {"auth_status", status}};
}

json CalendarKit::authStatus() {
  return {{"events", statusName(EntityType::events)}, {"reminders", statusName(EntityType::reminders)}};
}

int CalendarKit::eventsAuthorizationStatus() {
  // Hands out the enum's numeric value, so renumbering AuthorizationStatus changes what callers
  // receive.
  return static_cast<int>(store()->authorizationStatus(EntityType::events));
}

int CalendarKit::remindersAuthorizationStatus() {
  return static_cast<int>(store()->authorizationStatus(EntityType::reminders));
}

void CalendarKit::requestEventsAccess(std::function<void(bool)> completion) {
  requestOnMainQueue(EntityType::events, std::move(completion));
}

void CalendarKit::requestRemindersAccess(std::function<void(bool)> completion) {
  requestOnMainQueue(EntityType::reminders, std::move(completion));
}

std::string CalendarKit::calendarsSettingsURL() { return fileURL(store()->location().string()); }

// Calendars and reminders share the store's one folder, hence the same URL as for calendars.
std::string CalendarKit::remindersSettingsURL() { return fileURL(store()->location().string()); }

}  // namespace vexa::calendar
