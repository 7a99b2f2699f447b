/*
 * Queries calendar events through the shared fixture's kit, which reads a folder tree holding at
 * least the collections home and work. The tests check that malformed files are skipped without
 * being touched, that an edited file shows its new content, that parallel reads agree, and that
 * khal finds the same occurrences. Expected counts and titles depend on the fixture's files, so a
 * change there needs matching numbers here. Each test sets its time zone before the first query.
 */
#include "calendar/vdir_calendar_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "base/log_capture.h"
#include "base/file_util.h"
#include "base/process.h"
#include "calendar/calendar_kit.h"
#include "calendar/calendar_test_support.h"
#include "calendar/date_texts.h"
#include "platform/platform.h"

namespace vexa::calendar {
namespace {

namespace fs = std::filesystem;

using VdirStoreTest = testing::VdirKitTest;

TEST_F(VdirStoreTest, MalformedFilesAreSkippedLoggedOnceAndLeftAsTheyWere) {
  testing::ScopedTimeZone zone("UTC");
  testing::LogCapture log;
  fs::path broken = vdir.root() / "home/broken.ics";
  fs::path undated = vdir.root() / "home/undated.ics";
  auto bytes = base::readFile(broken);
  struct stat before {};
  ASSERT_EQ(::stat(broken.c_str(), &before), 0);

  // The second round meets the same two broken files again, so the counts of 1 below show that a
  // repeated listing does not repeat the message.
  for (int i = 0; i < 2; ++i) {
    json result = kit.listEvents({{"from", "2026-04-13"}, {"to", "2026-04-20"}, {"calendar_ids", {"home"}}});
    EXPECT_EQ(result["count"], 2) << result;
  }
  std::string lines = log.text();
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t at = lines.find(needle); at != std::string::npos; at = lines.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("skipped " + broken.string() + ": the file ends before its END:VCALENDAR line"), 1u) << lines;
  EXPECT_EQ(count("skipped " + undated.string() + ": its event has no DTSTART"), 1u) << lines;
  EXPECT_NE(lines.find("[calendar]"), std::string::npos) << lines;

  struct stat after {};
  ASSERT_EQ(::stat(broken.c_str(), &after), 0);
  EXPECT_EQ(base::readFile(broken), bytes);
  // Equal bytes alone would also be found after a rewrite with the same content; the modification
  // time, down to nanoseconds, shows that no write took place.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(VdirStoreTest, AnEditedFileIsReadAgain) {
  testing::ScopedTimeZone zone("UTC");
  auto titleOnThe20th = [&] {
    json result = kit.listEvents({{"from", "2026-04-20T08:00:00Z"}, {"to", "2026-04-20T09:00:00Z"}});
    return result["events"][0]["title"];
  };
  EXPECT_EQ(titleOnThe20th(), "Coffee");
  fs::path file = vdir.root() / "work/bare.ics";
  auto text = *base::readFile(file);
  // 14 is the length of "SUMMARY:Coffee" (8 + 6). The new text has 17 characters, so the file's
  // size changes along with its content. If the fixture lost this line, find would give npos and
  // replace would throw.
  text.replace(text.find("SUMMARY:Coffee"), 14, "SUMMARY:Tea break");
  ASSERT_TRUE(base::writeFileAtomically(file, text));
  EXPECT_EQ(titleOnThe20th(), "Tea break");
}

TEST_F(VdirStoreTest, SeveralThreadsReadAtOnce) {
  testing::ScopedTimeZone zone("Europe/Berlin");
  json args = {{"from", "2026-03-01"}, {"to", "2026-05-01"}};
  // Computed before a thread starts, so every reader compares with an answer from undisturbed
  // reading.
  json expected = kit.listEvents(args);
  std::vector<std::thread> readers;
  std::atomic<int> same{0};
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      VdirCalendarStore fresh;
      for (int round = 0; round < 5; ++round)
        if (kit.listEvents(args) == expected) ++same;
    });
  for (auto& t : readers) t.join();
  // Four threads of five rounds each make 20 matches; one differing answer lowers the sum.
  EXPECT_EQ(same, 20);
}

// khal, reading the same folders, lists the same occurrences.
TEST_F(VdirStoreTest, KhalListsTheSameOccurrences) {
  auto khal = base::findExecutable("khal");
  ASSERT_TRUE(khal) << "khal is missing: run scripts/install-deps";
  testing::ScopedTimeZone zone("Europe/Berlin");
  auto work = *base::makeTempDir("vexa-khal-");
  std::ofstream(work / "config") << "[calendars]\n[[work]]\npath = " << (vdir.root() / "work").string()
                                 << "\n[[home]]\npath = " << (vdir.root() / "home").string()
                                 << "\n[locale]\ntimeformat = %H:%M\ndateformat = %Y-%m-%d\nlongdateformat = %Y-%m-%d\n"
                                    "datetimeformat = %Y-%m-%dT%H:%M\nlongdatetimeformat = %Y-%m-%dT%H:%M\n"
                                    "local_timezone = Europe/Berlin\ndefault_timezone = Europe/Berlin\n"
                                    "[sqlite]\npath = "
                                 << (work / "khal.db").string() << "\n";
  base::ProcessOptions options;
  // HOME points into the temporary folder, which keeps khal away from the settings of whoever runs
  // the test.
  options.extraEnv = {{"TZ", "Europe/Berlin"}, {"HOME", work.string()}};
  options.timeout = std::chrono::seconds(60);
  auto listed = base::runProcess({khal->string(), "-c", (work / "config").string(), "list", "--day-format", "",
                                  "--format", "{uid}|{start}|{title}", "2026-03-15", "2026-04-25"},
                                 options);
  // Removed before the assertions, because a failing ASSERT returns at once and would leave the
  // folder behind.
  fs::remove_all(work);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->exitCode, 0) << listed->err;
  // A multiset keeps repeats, so an occurrence listed twice on one side only still shows as a
  // difference.
  std::multiset<std::string> theirs;
  std::istringstream lines(listed->out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) theirs.insert(line);

  std::multiset<std::string> ours;
  json result = kit.listEvents({{"from", "2026-03-15"}, {"to", "2026-04-26"}});
  for (const auto& e : result["events"]) {
    auto start = *parseFractionalDate(e["start"].get<std::string>());
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(start));
    // localtime_r follows the zone set above, the same Europe/Berlin that khal's config names, so
    // both sides print local wall time.
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, e["all_day"] ? "%Y-%m-%d" : "%Y-%m-%dT%H:%M", &local);
    ours.insert(e["id"].get<std::string>() + "|" + text + "|" + e["title"].get<std::string>());
  }
  EXPECT_EQ(ours, theirs);
  // Equality would also hold for two empty lists; the fixed count rules that out.
  EXPECT_EQ(ours.size(), 17u);
}

}  // namespace
}  // namespace vexa::calendar
