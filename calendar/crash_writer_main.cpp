// A child process for the crash test: it updates one reminder of the vdir
// under HOME in a loop until it is killed.
#include <cstdio>
#include <string>

#include "calendar/calendar_kit.h"
#include "calendar/vdir_calendar_store.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  vexa::platform::install<vexa::platform::CalendarStore>(std::make_shared<vexa::calendar::VdirCalendarStore>());
  vexa::calendar::CalendarKit kit;
  std::puts("writing");
  std::fflush(stdout);
  for (long round = 0;; ++round) {
    vexa::json result = kit.updateReminder({{"id", argv[1]}, {"notes", "round " + std::to_string(round)},
                                            {"title", std::string(2000 + round % 500, 'x')}});
    if (!result.contains("status")) {
      std::fprintf(stderr, "%s\n", result.dump().c_str());
      return 1;
    }
  }
}
