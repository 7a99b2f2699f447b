// list_reminders over 5,000 VTODOs (all of them, the incomplete ones due in a
// window, a query) and saves per second, beside todoman's `list` over the
// same folder.
//
//   reminders_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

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

constexpr int kTodos = 5'000;

// Everything follows from n, with no random part, so the matches of a query can be worked out.
// Number 50 is due on April 23 (1 + 50 % 28), has "invoice" in its summary and priority 0, and is
// still open, as 50 % 3 is 2.
void writeTodo(const fs::path& folder, int n) {
  char due[16];
  std::snprintf(due, sizeof due, "202604%02d", 1 + n % 28);
  std::ofstream(folder / ("todo-" + std::to_string(n) + ".ics"))
      << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vexa bench//EN\r\nBEGIN:VTODO\r\nUID:todo-" << n
      << "\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Task " << n << (n % 50 == 0 ? " invoice" : "")
      << "\r\nDUE;VALUE=DATE:" << due << "\r\nPRIORITY:" << n % 10 << "\r\n"
      << (n % 3 == 0 ? "STATUS:COMPLETED\r\nCOMPLETED:20260410T120000Z\r\n" : "") << "END:VTODO\r\nEND:VCALENDAR\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  vexa::testing::ScopedTempHome home;
  fs::path root = home.path() / ".vexa/calendars";
  fs::path folder = root / "tasks";
  fs::create_directories(folder);
  for (int n = 0; n < kTodos; ++n) writeTodo(folder, n);

  auto todoman = vexa::base::findExecutable("todoman");
  fs::path config = home.path() / "todoman.py";
  std::ofstream(config) << "path = \"" << root.string() << "/*\"\ndate_format = \"%Y-%m-%d\"\ntime_format = \"%H:%M\"\n"
                        << "cache_path = \"" << (home.path() / "todoman.sqlite").string() << "\"\n";
  vexa::base::ProcessOptions options;
  options.timeout = std::chrono::minutes(10);
  auto runTodoman = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv = {todoman->string(), "-c", config.string(), "--porcelain", "list"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return vexa::base::runProcess(argv, options);
  };
  if (todoman) {
    // The first listing fills the cache and is timed by itself, so that the rows do not include
    // it.
    auto built = Clock::now();
    (void)runTodoman({});
    std::printf("todoman cache built in %.0f ms\n", millisSince(built));
  }

  // One store serves all rows and the saves, so only the very first call meets unparsed files.
  // That is why just the first row is marked as a cold parse.
  auto store = std::make_shared<vexa::calendar::VdirCalendarStore>();
  vexa::platform::ScopedBackend<vexa::platform::CalendarStore> backend(store);
  vexa::calendar::CalendarKit kit;
  const struct {
    const char* name;
    json arguments;
    std::vector<std::string> todoman;
  } rows[] = {
      {"all", json::object(), {"--status", "ANY"}},
      {"incomplete, due in a week", {{"completed", false}, {"due_after", "2026-04-06"}, {"due_before", "2026-04-13"}},
       {"--due", "168"}},
      {"query", {{"query", "INVOICE"}}, {"--grep", "invoice", "--status", "ANY"}},
  };
  std::printf("%-28s %10s %12s %12s %10s %9s\n", "list_reminders", "first ms", "repeated ms", "todoman ms", "todo/rep", "results");
  bool first = true;
  for (const auto& row : rows) {
    auto started = Clock::now();
    json result = kit.listReminders(row.arguments);
    double firstMillis = millisSince(started);
    std::vector<double> repeated;
    for (int i = 0; i < rounds; ++i) {
      started = Clock::now();
      (void)kit.listReminders(row.arguments);
      repeated.push_back(millisSince(started));
    }
    double theirs = 0;
    if (todoman) {
      std::vector<double> times;
      // Fewer runs than ours, but at least one, because each pays for a process start.
      for (int i = 0; i < std::max(1, rounds / 2); ++i) {
        started = Clock::now();
        (void)runTodoman(row.todoman);
        times.push_back(millisSince(started));
      }
      theirs = median(times);
    }
    // The ratio is against the repeated calls, not the first: 400 ms beside 20 ms prints 20.0.
    std::printf("%-28s %10.1f %12.1f %12.1f %10.1f %9d%s\n", row.name, firstMillis, median(repeated), theirs,
                theirs / median(repeated), result.value("count", 0), first ? "  (first: cold parse)" : "");
    first = false;
  }

  // The saves come after all the reads, since they change the folder the rows are measured on. Ids
  // 0 to 199 all exist, and each is changed once.
  int saves = 200;
  auto started = Clock::now();
  for (int i = 0; i < saves; ++i)
    (void)kit.updateReminder({{"id", "todo-" + std::to_string(i)}, {"notes", "round " + std::to_string(i)}});
  // A mean over the whole loop, not a median, so slow saves count in full: 400 ms for 200 saves is
  // 2 ms each, or 500 per second.
  double perSave = millisSince(started) / saves;
  double todomanSave = 0;
  if (todoman) {
    started = Clock::now();
    // Each run starts a process and adds a new task, while our side updates existing ones within
    // this process; the ratio includes that difference.
    for (int i = 0; i < 3; ++i)
      (void)vexa::base::runProcess({todoman->string(), "-c", config.string(), "new", "-l", "tasks", "bench task"}, options);
    todomanSave = millisSince(started) / 3;
  }
  std::printf("saves: %.1f per second (%.2f ms each); todoman new: %.1f ms each, ratio %.1f\n", 1000.0 / perSave, perSave,
              todomanSave, todomanSave / perSave);
  // There is no limit to meet here: the figures are for reading, and the exit code does not depend
  // on them.
  return 0;
}
