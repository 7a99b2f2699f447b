/*
 * Checks the results of listCalendars, listEvents and findFreeSlots, and the JSON name and color
 * helpers. The vdir tests read a shared set of fixture folders through the real store, so changing
 * one fixture event can alter the counts and titles of several tests. The free slot tests place
 * exact busy times in a fake store instead. Tests that use bare dates or floating times fix the
 * time zone first, because the instants they stand for depend on it.
 */
#include <gtest/gtest.h>

#include "calendar/calendar_json.h"
#include "calendar/calendar_kit.h"
#include "calendar/calendar_test_support.h"
#include "calendar/date_texts.h"
#include "calendar/vdir_calendar_store.h"
#include "platform/fake/fake_calendar_store.h"
#include "platform/platform.h"

namespace vexa::calendar {
namespace {

using platform::AuthorizationStatus;

// The fixture vdir in a private HOME, read through the real store.
class VdirEventsTest : public testing::VdirKitTest {
 protected:
  // "<start> <title>" of each event, in order.
  static std::vector<std::string> startsAndTitles(const json& result) {
    // Needs a successful result: an access or argument error carries no "events", and operator[]
    // on a const json requires the key to exist.
    std::vector<std::string> out;
    for (const auto& e : result["events"]) out.push_back(e["start"].get<std::string>() + " " + e["title"].get<std::string>());
    return out;
  }
};

TEST_F(VdirEventsTest, CalendarsCarryTheirFolderMetadata) {
  testing::ScopedTimeZone zone("UTC");
  json result = kit.listCalendars();
  ASSERT_EQ(result["count"], 3) << result;
  // Builds the complete object, so the comparison below fails on an added or missing field as well
  // as on a wrong value. Comparing whole arrays also pins the order: empty, home, work.
  auto calendar = [](const char* id, const char* name, const char* color) {
    return json{{"id", id},          {"name", name},          {"color_hex", color},   {"type", "local"},
                {"source_name", "Local"}, {"source_type", "local"}, {"allows_modify", true}};
  };
  // errands holds only to-dos: a reminder list, no calendar.
  EXPECT_EQ(result["calendars"], json::array({calendar("empty", "empty", ""), calendar("home", "Home", "#33AA55"),
                                              calendar("work", "Work", "#7F3FFF")}));
}

TEST_F(VdirEventsTest, DailySeriesWithAnExcludedAndAMovedDate) {
  // The bounds carry a Z and the expected times are in UTC, so the zone of the machine must make
  // no difference.
  for (const char* tz : {"UTC", "Europe/Berlin", "America/Los_Angeles"}) {
    SCOPED_TRACE(tz);
    testing::ScopedTimeZone zone(tz);
    json result = kit.listEvents({{"from", "2026-04-13T00:00:00Z"}, {"to", "2026-04-19T00:00:00Z"}, {"calendar_ids", {"work"}}});
    // The series runs daily at 07:15Z. The 15th has no occurrence, and the 16th has only the moved
    // one at 12:00Z. Quarter planning is a separate event, and the 19th is missing because the
    // range ends as that day begins.
    EXPECT_EQ(startsAndTitles(result), (std::vector<std::string>{
                                           "2026-04-13T07:15:00.000Z Daily standup",
                                           "2026-04-14T07:15:00.000Z Daily standup",
                                           "2026-04-16T12:00:00.000Z Daily standup (moved)",
                                           "2026-04-17T07:15:00.000Z Daily standup",
                                           "2026-04-17T12:00:00.000Z Quarter planning",
                                           "2026-04-18T07:15:00.000Z Daily standup",
                                       }));
    for (const auto& e : result["events"]) {
      // The prefix also covers the moved occurrence, which must keep the id and recurring flag of
      // its series. An id alone therefore does not single out an occurrence; its start is needed
      // too.
      bool series = e["title"].get<std::string>().starts_with("Daily standup");
      EXPECT_EQ(e["recurring"], series);
      if (series) {
        EXPECT_EQ(e["id"], "standup-series");
      }
    }
    // Bounds come back in the same form as event times, with milliseconds, whatever precision the
    // caller gave.
    EXPECT_EQ(result["from"], "2026-04-13T00:00:00.000Z");
    EXPECT_EQ(result["count"], 6);
  }
}

TEST_F(VdirEventsTest, WeeklySeriesKeepsItsWallClockAcrossDaylightSaving) {
  // Los Angeles changed its clocks on March 8, before this range begins. The step from 09:00Z to
  // 08:00Z between March 23 and 30 must therefore come from the series' own zone and not from the
  // reader's: 10:00 at UTC+1 and 10:00 at UTC+2 are the same wall clock time.
  testing::ScopedTimeZone zone("America/Los_Angeles");
  json result = kit.listEvents({{"from", "2026-03-15"}, {"to", "2026-04-12"}, {"query", "review"}});
  EXPECT_EQ(startsAndTitles(result), (std::vector<std::string>{
                                         "2026-03-16T09:00:00.000Z Weekly review",
                                         "2026-03-23T09:00:00.000Z Weekly review",
                                         "2026-03-30T08:00:00.000Z Weekly review",
                                         "2026-04-06T08:00:00.000Z Weekly review",
                                     }));
  // The end moves together with the start, so the occurrence after the change still lasts one
  // hour.
  EXPECT_EQ(result["events"][2]["end"], "2026-03-30T09:00:00.000Z");
}

TEST_F(VdirEventsTest, EventShapes) {
  testing::ScopedTimeZone zone("Europe/Berlin");
  // "nope" names no calendar and is dropped, which leaves the filter on the other two.
  json result = kit.listEvents({{"from", "2026-04-17"}, {"to", "2026-04-21"}, {"calendar_ids", {"home", "work", "nope"}}});
  std::map<std::string, json> byId;
  // A later event with the same id replaces an earlier one, so this lookup suits single events,
  // not series. An id that was not returned reads as null below and fails its comparison.
  for (const auto& e : result["events"]) byId[e["id"]] = e;

  // A floating time is read in the current zone; an empty location is none.
  EXPECT_EQ(byId["bare-0420"], (json{{"id", "bare-0420"}, {"title", "Coffee"}, {"start", "2026-04-20T06:30:00.000Z"},
                                     {"end", "2026-04-20T07:00:00.000Z"}, {"all_day", false}, {"calendar_id", "work"},
                                     {"calendar_name", "Work"}, {"recurring", false}, {"availability", "busy"}}));
  // An all-day event runs from local midnight to local midnight. For April 17 at UTC+2 that is
  // 22:00Z on the 16th to 22:00Z on the 17th.
  EXPECT_EQ(byId["holiday-0417"]["start"], "2026-04-16T22:00:00.000Z");
  EXPECT_EQ(byId["holiday-0417"]["end"], "2026-04-17T22:00:00.000Z");
  EXPECT_EQ(byId["holiday-0417"]["all_day"], true);

  const json& planning = byId["planning-0417"];
  EXPECT_EQ(planning["location"], "Standup room");
  EXPECT_EQ(planning["notes"], "Bring the roadmap");
  EXPECT_EQ(planning["url"], "https://example.com/planning");
  // Leaves out "name", which the callers add where one is expected. An attendee without a name
  // must have no such key.
  auto attendee = [](const char* role, const char* status, const char* type, const char* url) {
    return json{{"role", role}, {"status", status}, {"type", type}, {"is_current_user", false}, {"url", url}};
  };
  json ada = attendee("chair", "accepted", "person", "mailto:ada@example.com");
  ada["name"] = "Ada";
  json room = attendee("non_participant", "pending", "room", "mailto:boardroom@example.com");
  room["name"] = "Boardroom";
  json nameless = attendee("required", "declined", "person", "mailto:nobody@example.com");
  // An empty name is kept as an empty string, unlike a missing one. The team and grace entries
  // below have no name at all.
  nameless["name"] = "";
  EXPECT_EQ(planning["attendees"], json::array({ada, room, attendee("optional", "tentative", "group", "mailto:team@example.com"),
                                                nameless, attendee("required", "pending", "person", "mailto:grace@example.com")}));
}

TEST_F(VdirEventsTest, QueryMatchesTitleNotesAndLocationInAnyCase) {
  testing::ScopedTimeZone zone("UTC");
  // Returns a set, so the repeated standups count as one title. The query is taken as json to let
  // a test pass something that is not text.
  auto titles = [&](const json& query) {
    std::set<std::string> out;
    json result = kit.listEvents({{"from", "2026-04-13"}, {"to", "2026-04-19"}, {"query", query}});
    for (const auto& e : result["events"]) out.insert(e["title"].get<std::string>());
    return out;
  };
  // The coach of the gym event is an attendee only, so it is not found.
  EXPECT_EQ(titles("Standup"), (std::set<std::string>{"Daily standup", "Daily standup (moved)", "Quarter planning"}));
  EXPECT_EQ(titles("BLOCKERS"), (std::set<std::string>{"Daily standup"}));
  // Needs case folding beyond ASCII, since É has to match é.
  EXPECT_EQ(titles("fête d'été"), (std::set<std::string>{"Fête d'ÉTÉ"}));
  // A number is no text query, so it filters nothing, just like the empty string.
  EXPECT_EQ(titles(""), titles(5));
  // Five titles stand for the eight events of this range, as the plain standup occurs four times.
  EXPECT_EQ(titles("").size(), 5u);
}

TEST_F(VdirEventsTest, CalendarIdsNarrowOnlyWhenTheyNameSomething) {
  testing::ScopedTimeZone zone("UTC");
  auto count = [&](json ids) {
    return kit.listEvents({{"from", "2026-04-13"}, {"to", "2026-04-19"}, {"calendar_ids", ids}})["count"].get<int>();
  };
  int all = count(nullptr);
  // Six events from work, the four plain standups, the moved one and the planning, plus two from
  // home.
  EXPECT_EQ(all, 8);
  EXPECT_EQ(count(json::array()), all);
  EXPECT_EQ(count({"nope"}), all);
  // One known id is enough to narrow the result; the unknown one beside it is ignored.
  EXPECT_EQ(count({"home", "nope"}), 2);
  // The number makes the whole list unusable, so even the valid "home" no longer narrows.
  EXPECT_EQ(count({"home", 5}), all);
  // Ids are compared with their case, in contrast to the query text.
  EXPECT_EQ(count({"HOME"}), all);
}

TEST_F(VdirEventsTest, ListEventsChecksItsArgumentsInOrder) {
  testing::ScopedTimeZone zone("UTC");
  const std::string fromError = "missing or invalid 'from' (ISO 8601 or YYYY-MM-DD)";
  const std::string toError = "missing or invalid 'to' (ISO 8601 or YYYY-MM-DD)";
  // Rows follow the order of the checks: "from", "to", their order, then the length. "both bad"
  // shows that the first failure hides the later ones. 2026-01-01 to 2029-12-31 is 365 + 365 + 366
  // + 364 = 1460 days, the longest range allowed, and one more second is refused.
  const struct {
    const char* name;
    json arguments;
    std::string error;  // empty: passes
  } cases[] = {
      {"nothing", json::object(), fromError},
      {"both bad", {{"from", "soon"}, {"to", 5}}, fromError},
      {"no to", {{"from", "2026-04-13"}}, toError},
      {"reversed", {{"from", "2026-04-14"}, {"to", "2026-04-13"}}, "'from' must be on or before 'to'"},
      {"equal dates", {{"from", "2026-04-17"}, {"to", "2026-04-17"}}, ""},
      {"1460 days", {{"from", "2026-01-01T00:00:00Z"}, {"to", "2029-12-31T00:00:00Z"}}, ""},
      {"1460 days and a second", {{"from", "2026-01-01T00:00:00Z"}, {"to", "2029-12-31T00:00:01Z"}},
       "date range exceeds 4 years"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json result = kit.listEvents(c.arguments);
    // A failure is compared as a whole object, so an argument error must hold its text and nothing
    // else, such as a count.
    if (c.error.empty())
      EXPECT_FALSE(result.contains("error")) << result;
    else
      EXPECT_EQ(result, (json{{"error", c.error}}));
  }
  // Both dates name the same instant, so nothing is listed although the fixture has events on the
  // 17th. Covering a day takes the next day as "to".
  EXPECT_EQ(kit.listEvents({{"from", "2026-04-17"}, {"to", "2026-04-17"}})["count"], 0);
}

// Busy times given exactly, through the fake store.
class FreeSlotsTest : public ::testing::Test {
 protected:
  // Bare dates in the arguments then mean midnight UTC, which makes 2026-04-17 to 2026-04-18
  // exactly 1440 minutes.
  testing::ScopedTimeZone zone{"UTC"};
  std::shared_ptr<platform::FakeCalendarStore> store = std::make_shared<platform::FakeCalendarStore>();
  platform::ScopedBackend<platform::CalendarStore> backend{store};
  CalendarKit kit;

  // Without full access findFreeSlots would return an access error, and the slot checks would have
  // nothing to look at.
  void SetUp() override { store->setStatus(EntityType::events, AuthorizationStatus::fullAccess); }

  // Dereferences the parsed date unchecked, so `hhmm` has to be a valid two-digit hour and minute.
  static CalendarTime at(const char* hhmm) { return *parseDate(std::string("2026-04-17T") + hhmm + ":00Z"); }
  // Adds to whatever `store` points to at the time of the call. The default availability 0 is
  // "busy"; 1 makes the event free.
  void busy(const char* from, const char* to, int availability = 0) {
    platform::CalendarEvent event;
    event.start = at(from);
    event.end = at(to);
    event.availability = availability;
    store->addEvent(event);
  }
  // "HH:MM-HH:MM/minutes" for each slot.
  std::vector<std::string> slots(json minutes, const char* from = "08:00", const char* to = "18:00") {
    // The duration is passed on as json, so that callers can also try values such as 60.0.
    json result = kit.findFreeSlots({{"from", writeDate(at(from))}, {"to", writeDate(at(to))}, {"duration_minutes", minutes}});
    std::vector<std::string> out;
    for (const auto& s : result["slots"])
      out.push_back(s["start"].get<std::string>().substr(11, 5) + "-" + s["end"].get<std::string>().substr(11, 5) + "/" +
                    std::to_string(s["duration_minutes"].get<int>()));
    return out;
  }
};

TEST_F(FreeSlotsTest, GapsAroundBusyTimes) {
  busy("09:00", "10:00");
  // A gap exactly as long as the request counts, so 08:00-09:00 fits 60 minutes. At 61 it drops
  // out and only the 480 minute gap remains.
  EXPECT_EQ(slots(60), (std::vector<std::string>{"08:00-09:00/60", "10:00-18:00/480"}));
  EXPECT_EQ(slots(61), (std::vector<std::string>{"10:00-18:00/480"}));
  // A floating point number with no fraction is accepted as a whole number.
  EXPECT_EQ(slots(60.0), slots(60));
}

TEST_F(FreeSlotsTest, MergesClipsAndIgnoresFreeEvents) {
  // The slots show how busy times combine: touching or nested ones leave no gap between them, and
  // those reaching past a bound are cut to it. From 08:30 to 17:30 is 540 minutes.
  const struct {
    const char* name;
    std::vector<std::array<const char*, 2>> busy;
    std::vector<std::string> slots;
  } cases[] = {
      {"touching", {{"09:00", "10:00"}, {"10:00", "11:00"}}, {"08:00-09:00/60", "11:00-18:00/420"}},
      {"nested", {{"09:00", "12:00"}, {"10:00", "11:00"}}, {"08:00-09:00/60", "12:00-18:00/360"}},
      {"clipped at both bounds", {{"07:00", "08:30"}, {"17:30", "19:00"}}, {"08:30-17:30/540"}},
      {"covering the range", {{"07:00", "19:00"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<platform::FakeCalendarStore>();
    // busy() writes to the member while the kit reads the installed backend, so both have to refer
    // to the same new store.
    store = fresh;
    platform::ScopedBackend<platform::CalendarStore> scoped(fresh);
    fresh->setStatus(EntityType::events, AuthorizationStatus::fullAccess);
    for (const auto& b : c.busy) busy(b[0], b[1]);
    // Lies inside an open gap in the first three rows and must not split it, because availability
    // 1 marks it free.
    busy("12:30", "13:30", 1);
    EXPECT_EQ(slots(30), c.slots);
  }
}

TEST_F(FreeSlotsTest, ASlotOfNinetyMinutesAndThirtySecondsCountsNinety) {
  // The range is 5430 seconds and the request 5400, so it fits with 30 seconds to spare. The
  // slot's length is rounded down to 90, and "to" keeps its seconds.
  json result = kit.findFreeSlots({{"from", "2026-04-17T08:00:00Z"}, {"to", "2026-04-17T09:30:30Z"}, {"duration_minutes", 90}});
  EXPECT_EQ(result["slots"][0]["duration_minutes"], 90);
  EXPECT_EQ(result["duration_minutes"], 90);
  EXPECT_EQ(result["to"], "2026-04-17T09:30:30.000Z");
}

TEST_F(FreeSlotsTest, ChecksInOrderAndTheShortRange) {
  const std::string durationError = "missing or invalid 'duration_minutes' (positive integer)";
  // A request that cannot fit is an ordinary answer with a note, not an error, and it does not
  // repeat the bounds or the duration.
  const json shortRange = {{"slots", json::array()}, {"count", 0}, {"note", "range shorter than requested duration"}};
  // "zero" also has its dates reversed, which shows that the duration is checked before the order
  // of the bounds. 153722867280912931 minutes times 60 is just above the largest 64-bit value and
  // must still count as too long. The five-year row passes because the four-year limit belongs to
  // listEvents alone.
  const struct {
    const char* name;
    json arguments;
    json expected;  // null: an ordinary result
  } cases[] = {
      {"no from", {{"to", "2026-04-17"}, {"duration_minutes", 0}}, {{"error", "missing or invalid 'from'"}}},
      {"no to", {{"from", "2026-04-17"}, {"duration_minutes", 0}}, {{"error", "missing or invalid 'to'"}}},
      {"zero", {{"from", "2026-04-17"}, {"to", "2026-04-16"}, {"duration_minutes", 0}}, {{"error", durationError}}},
      {"negative", {{"from", "2026-04-17"}, {"to", "2026-04-18"}, {"duration_minutes", -5}}, {{"error", durationError}}},
      {"text", {{"from", "2026-04-17"}, {"to", "2026-04-18"}, {"duration_minutes", "60"}}, {{"error", durationError}}},
      {"fraction", {{"from", "2026-04-17"}, {"to", "2026-04-18"}, {"duration_minutes", 1.5}}, {{"error", durationError}}},
      {"equal bounds", {{"from", "2026-04-17"}, {"to", "2026-04-17"}, {"duration_minutes", 30}},
       {{"error", "'from' must be before 'to'"}}},
      {"longer than the range", {{"from", "2026-04-17"}, {"to", "2026-04-18"}, {"duration_minutes", 1441}}, shortRange},
      {"seconds overflow", {{"from", "2026-04-17"}, {"to", "2026-04-18"}, {"duration_minutes", 153722867280912931LL}},
       shortRange},
      {"beyond 64 bits", {{"from", "2026-04-17"}, {"to", "2026-04-18"}, {"duration_minutes", 1e30}}, shortRange},
      {"as long as the range", {{"from", "2026-04-17"}, {"to", "2026-04-18"}, {"duration_minutes", 1440}}, nullptr},
      {"longer than four years", {{"from", "2026-01-01"}, {"to", "2031-01-01"}, {"duration_minutes", 60}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json result = kit.findFreeSlots(c.arguments);
    // The store holds no events here, so an accepted request finds the whole range as its one
    // slot.
    if (c.expected.is_null())
      EXPECT_EQ(result["count"], 1) << result;
    else
      EXPECT_EQ(result, c.expected);
  }
}

TEST(CalendarJsonTest, ColourComponents) {
  // Channels are truncated, not rounded: 0.5 * 255 = 127.5 gives 7F and 0.25 * 255 = 63.75 gives
  // 3F. A fourth component is ignored, and fewer than three give no color.
  EXPECT_EQ(colorHex({0.5, 0.25, 1.0}), "#7F3FFF");
  EXPECT_EQ(colorHex({0.5, 0.25, 1.0, 0.3}), "#7F3FFF");
  EXPECT_EQ(colorHex({0.5, 1.0}), "");
  EXPECT_EQ(colorHex({}), "");
  // 1.2 is clamped to FF and -0.1 to 00, so a stray component cannot add digits or a sign.
  EXPECT_EQ(colorHex({1.2, -0.1, 0.0}), "#FF0000");
  EXPECT_EQ(availabilityName(-1), "not_supported");
  EXPECT_EQ(participantRoleName(0), "unknown");
  // The same code 2 means caldav for a source and exchange for a calendar, so the two tables must
  // not be swapped.
  EXPECT_EQ(sourceTypeName(2), "caldav");
  EXPECT_EQ(calendarTypeName(2), "exchange");
}

TEST(CalendarAccessGateTest, AccessIsCheckedBeforeTheArguments) {
  auto store = std::make_shared<platform::FakeCalendarStore>();
  platform::ScopedBackend<platform::CalendarStore> backend(store);
  store->setStatus(EntityType::events, AuthorizationStatus::denied);
  CalendarKit kit;
  // The empty arguments would fail on "from". Getting auth_status instead proves that access is
  // checked first.
  EXPECT_EQ(kit.listEvents(json::object())["auth_status"], "denied");
  EXPECT_EQ(kit.findFreeSlots(json::object())["auth_status"], "denied");
  EXPECT_EQ(kit.listCalendars()["auth_status"], "denied");
}

}  // namespace
}  // namespace vexa::calendar
