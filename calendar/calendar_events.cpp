// The "calendar" tool's reading actions: calendars, events of a range, free
// slots between busy events.
#include <algorithm>
#include <limits>
#include <variant>

#include "base/error_result.h"
#include "base/text.h"
#include "calendar/calendar_json.h"
#include "calendar/calendar_kit.h"
#include "calendar/call_arguments.h"
#include "calendar/date_texts.h"
#include "calendar/free_slots.h"
#include "calendar/text_match.h"
#include "platform/platform.h"

namespace vexa::calendar {
namespace {

using platform::CalendarEvent;
using platform::CalendarTime;

// Four times 365 days, with no leap day. 2026-01-01 to 2030-01-01 is 1461 days because of 2028 and
// is therefore refused.
constexpr std::chrono::seconds kLongestEventRange{126'144'000};  // 1460 days

using base::error;

// The calendars an agent named that exist; empty means every calendar, also
// when the list is empty, malformed or names none that exists.
std::vector<std::string> calendarsForIDs(const json& arguments, platform::CalendarStore& store) {
  // One entry that is not text spoils the whole list: ["home", 5] yields nothing and so selects
  // every calendar.
  auto ids = textListArgument(arguments, "calendar_ids");
  std::vector<std::string> found;
  if (!ids || ids->empty()) return found;
  // Walks the store's calendars rather than the named ids, so the result has the store's order, a
  // repeated id counts once and unknown ids drop out. The comparison is exact, including case.
  for (const auto& calendar : store.calendars(EntityType::events))
    if (std::find(ids->begin(), ids->end(), calendar.id) != ids->end()) found.push_back(calendar.id);
  return found;
}

// `query` must already be in lower case, since only the event's fields are folded here. Attendees
// and the URL are not searched.
bool eventMatchesQuery(const CalendarEvent& event, const std::string& query) {
  if (query.empty()) return true;
  for (const std::string& field : {event.title, event.notes.value_or(""), event.location.value_or("")})
    if (base::unicodeLower(field).find(query) != std::string::npos) return true;
  return false;
}

struct Bounds {
  CalendarTime from, to;
};

// "from" and "to", or the error of the first that cannot be read; `forms`
// ends the error texts.
std::variant<Bounds, json> readBounds(const json& arguments, const std::string& forms) {
  // "from" is settled before "to" is looked at, so when both are bad the caller hears about "from"
  // alone.
  auto from = parseRangeDate(argument(arguments, "from"));
  if (!from) return error("missing or invalid 'from'" + forms);
  auto to = parseRangeDate(argument(arguments, "to"));
  if (!to) return error("missing or invalid 'to'" + forms);
  return Bounds{*from, *to};
}

}  // namespace

json CalendarKit::listCalendars() {
  if (!ensureAccess(EntityType::events)) return accessError(EntityType::events);
  json calendars = json::array();
  for (const auto& calendar : platform::get<platform::CalendarStore>()->calendars(EntityType::events))
    calendars.push_back(calendarJSON(calendar));
  return {{"calendars", calendars}, {"count", calendars.size()}};
}

json CalendarKit::listEvents(const json& arguments) {
  if (!ensureAccess(EntityType::events)) return accessError(EntityType::events);
  auto bounds = readBounds(arguments, " (ISO 8601 or YYYY-MM-DD)");
  if (auto* failed = std::get_if<json>(&bounds)) return *failed;
  auto [from, to] = std::get<Bounds>(bounds);
  // Equal bounds pass here, unlike in findFreeSlots, and give an empty range rather than an error.
  if (from > to) return error("'from' must be on or before 'to'");
  if (to - from > kLongestEventRange) return error("date range exceeds 4 years");

  auto store = platform::get<platform::CalendarStore>();
  auto occurrences = store->events(from, to, calendarsForIDs(arguments, *store));
  auto query = textArgument(arguments, "query");
  // Folded once for all events. A missing query, or one that is not text, becomes empty and
  // matches everything.
  std::string q = query ? base::unicodeLower(*query) : "";
  json events = json::array();
  for (const auto& event : occurrences)
    if (eventMatchesQuery(event, q)) events.push_back(eventJSON(event));
  return {{"events", events}, {"count", events.size()}, {"from", writeDate(from)}, {"to", writeDate(to)}};
}

json CalendarKit::findFreeSlots(const json& arguments) {
  if (!ensureAccess(EntityType::events)) return accessError(EntityType::events);
  auto bounds = readBounds(arguments, "");
  if (auto* failed = std::get_if<json>(&bounds)) return *failed;
  auto [from, to] = std::get<Bounds>(bounds);
  auto minutes = wholeNumberArgument(arguments, "duration_minutes");
  // A number beyond 64 bits must arrive with tooLarge set and a value of at least 1, or it would
  // end here as invalid instead of as longer than the range.
  if (!minutes || minutes->value < 1) return error("missing or invalid 'duration_minutes' (positive integer)");
  if (!(from < to)) return error("'from' must be before 'to'");

  // A duration whose seconds overflow is longer than any range.
  constexpr std::int64_t kMostMinutes = std::numeric_limits<std::int64_t>::max() / 60;
  // The order of these tests matters: the product is formed only once the value is known to be at
  // most kMostMinutes, so it cannot overflow. The range is floored to whole seconds, so 3599.9 s
  // does not hold 60 minutes, while 5430 s holds 90.
  bool tooLong = minutes->tooLarge || minutes->value > kMostMinutes ||
                 std::chrono::seconds(minutes->value * 60) > std::chrono::floor<std::chrono::seconds>(to - from);
  if (tooLong)
    return {{"slots", json::array()}, {"count", 0}, {"note", "range shorter than requested duration"}};
  std::chrono::seconds duration(minutes->value * 60);

  auto store = platform::get<platform::CalendarStore>();
  std::vector<TimeSpan> busy;
  // Availability 1 is "free" in availabilityName. Other values, tentative and not_supported among
  // them, block time, and so does an all-day event not marked free.
  for (const auto& event : store->events(from, to, calendarsForIDs(arguments, *store)))
    if (event.availability != 1) busy.push_back({event.start, event.end});

  json slots = json::array();
  for (const auto& slot : freeSlots(from, to, std::move(busy), duration)) {
    // Cuts off the seconds, so a slot of 90 minutes and 30 seconds reports 90 while its start and
    // end stay exact.
    auto minutesFree = std::chrono::duration_cast<std::chrono::minutes>(slot.end - slot.start).count();
    slots.push_back({{"start", writeDate(slot.start)}, {"end", writeDate(slot.end)}, {"duration_minutes", minutesFree}});
  }
  return {{"slots", slots},
          {"count", slots.size()},
          {"duration_minutes", minutes->value},
          {"from", writeDate(from)},
          {"to", writeDate(to)}};
}

}  // namespace vexa::calendar
