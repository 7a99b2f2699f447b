// list_events and find_free_slots over a generated vdir of 10,000 events (200
// of them recurring series) across a year, first call and repeated, beside
// `khal list` over the same folder with its cache built first.
//
//   calendar_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "base/file_util.h"
#include "bench/bench_timing.h"
#include "base/process.h"
#include "base/test_support.h"
#include "calendar/calendar_kit.h"
#include "calendar/vdir_calendar_store.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using vexa::bench::Clock;
using vexa::bench::median;
using vexa::bench::millisSince;
using vexa::json;

namespace {

constexpr int kEvents = 10'000;
// Events numbered below this carry a recurrence rule; the rest happen once.
constexpr int kSeries = 200;

// Local time without a trailing Z, because the caller names the zone in TZID. June 3 at 9:00
// becomes 20260603T090000.
std::string stamp(int month, int day, int hour, int minute) {
  char text[32];
  std::snprintf(text, sizeof text, "2026%02d%02dT%02d%02d00", month, day, hour, minute);
  return text;
}

// Takes five draws from the shared generator for each event, in a fixed order. Adding or
// reordering a draw changes every later event, and with it the result counts.
void writeEvent(const fs::path& folder, int n, std::mt19937& random) {
  // Days stop at 28 so that each month has them. Hours run from 8 to 16, and minutes fall on a
  // quarter.
  int month = 1 + random() % 12, day = 1 + random() % 28, hour = 8 + random() % 9, minute = (random() % 4) * 15;
  int length = 30 * (1 + random() % 4);
  // The latest case is 16:45 plus 120 minutes: 45 + 120 = 165, which is 2 hours and 45 minutes, so
  // 18:45. No event crosses midnight, which lets DTEND reuse the month and day of the start.
  int endHour = hour + (minute + length) / 60, endMinute = (minute + length) % 60;
  std::string body = "BEGIN:VEVENT\r\nUID:ev-" + std::to_string(n) + "\r\nDTSTAMP:20260101T000000Z\r\n";
  body += "DTSTART;TZID=Europe/Berlin:" + stamp(month, day, hour, minute) + "\r\n";
  body += "DTEND;TZID=Europe/Berlin:" + stamp(month, day, endHour, endMinute) + "\r\n";
  // Odd numbers repeat weekly to the end of the year, even ones daily for 60 days, so a query has
  // to expand both an end date and a count.
  if (n < kSeries) body += n % 2 ? "RRULE:FREQ=WEEKLY;UNTIL=20261231T235959Z\r\n" : "RRULE:FREQ=DAILY;COUNT=60\r\n";
  body += "SUMMARY:Event " + std::to_string(n) + (n % 10 == 0 ? " standup" : "") + "\r\nEND:VEVENT\r\n";
  std::ofstream(folder / ("ev-" + std::to_string(n) + ".ics"))
      << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vexa bench//EN\r\n" << body << "END:VCALENDAR\r\n";
}

// One query in both forms. The "to" in the arguments is the day after the range, while khalEnd is
// its last day: 2026-07-01 beside 2026-06-30.
struct Row {
  const char* name;
  json arguments;
  const char* khalStart;
  const char* khalEnd;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  vexa::testing::ScopedTempHome home;
  fs::path folder = home.path() / ".vexa/calendars/bench";
  fs::create_directories(folder);
  // A fixed seed gives the same calendar on each run, so figures of different runs can be
  // compared.
  std::mt19937 random(17);
  for (int n = 0; n < kEvents; ++n) writeEvent(folder, n, random);

  const Row rows[] = {
      {"list_events, a month", {{"action", "list_events"}, {"from", "2026-06-01"}, {"to", "2026-07-01"}}, "2026-06-01", "2026-06-30"},
      {"list_events, a year", {{"action", "list_events"}, {"from", "2026-01-01"}, {"to", "2027-01-01"}}, "2026-01-01", "2026-12-31"},
      {"find_free_slots, a week",
       {{"action", "find_free_slots"}, {"from", "2026-06-01"}, {"to", "2026-06-08"}, {"duration_minutes", 30}},
       "2026-06-01", "2026-06-07"},
  };

  // khal is optional. Without it runKhal must not be called, since it dereferences this result;
  // the khal columns then show 0.
  auto khal = vexa::base::findExecutable("khal");
  fs::path khalConfig = home.path() / "khal.conf";
  // The config and database lie in the temporary home, so khal starts with no cache and reads only
  // this folder. The stream is a temporary that closes at the end of the statement, before khal
  // opens the file.
  std::ofstream(khalConfig) << "[calendars]\n[[bench]]\npath = " << folder.string()
                            << "\n[locale]\nlocal_timezone = Europe/Berlin\ndefault_timezone = Europe/Berlin\n"
                            << "[sqlite]\npath = " << (home.path() / "khal.db").string() << "\n";
  vexa::base::ProcessOptions options;
  options.timeout = std::chrono::minutes(10);
  auto runKhal = [&](const char* start, const char* end) {
    return vexa::base::runProcess({khal->string(), "-c", khalConfig.string(), "list", start, end}, options);
  };
  if (khal) {
    // This run fills the database and is timed apart, so the rows below compare against khal with
    // its cache ready.
    auto built = Clock::now();
    (void)runKhal("2026-01-01", "2026-01-02");
    std::printf("khal cache built in %.0f ms\n", millisSince(built));
  }

  std::printf("%-26s %12s %12s %12s %9s %9s\n", "", "first ms", "repeated ms", "khal ms", "khal/1st", "khal/rep");
  vexa::calendar::CalendarKit kit;
  for (const auto& row : rows) {
    auto call = [&] {
      return row.arguments["action"] == "list_events" ? kit.listEvents(row.arguments) : kit.findFreeSlots(row.arguments);
    };
    // The first call of a fresh store parses every file.
    auto fresh = std::make_shared<vexa::calendar::VdirCalendarStore>();
    // Lives for one row. With a store shared between rows, only the first row would show the cost
    // of parsing.
    vexa::platform::ScopedBackend<vexa::platform::CalendarStore> cold(fresh);
    auto started = Clock::now();
    json result = call();
    double first = millisSince(started);
    std::vector<double> repeated;
    for (int i = 0; i < rounds; ++i) {
      started = Clock::now();
      (void)call();
      repeated.push_back(millisSince(started));
    }
    double khalMillis = 0;
    if (khal) {
      std::vector<double> times;
      // Half the rounds, at least one, since each run starts a new process: 5 rounds give 2 runs,
      // 1 gives 1.
      for (int i = 0; i < std::max(1, rounds / 2); ++i) {
        started = Clock::now();
        (void)runKhal(row.khalStart, row.khalEnd);
        times.push_back(millisSince(started));
      }
      khalMillis = median(times);
    }
    double again = median(repeated);
    // Ratios above 1 mean khal took longer: 300 ms against a repeated call of 60 ms prints 5.0.
    std::printf("%-26s %12.1f %12.1f %12.1f %9.1f %9.1f   (%d results)\n", row.name, first, again, khalMillis,
                khalMillis / first, khalMillis / again, result.value("count", 0));
  }
  return 0;
}
