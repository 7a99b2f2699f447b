#include <gtest/gtest.h>
#include <libical/ical.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "base/file_util.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "calendar/date_texts.h"
#include "calendar/calendar_kit.h"
#include "calendar/calendar_test_support.h"
#include "calendar/vdir_calendar_store.h"
#include "platform/fake/fake_calendar_store.h"
#include "platform/platform.h"

namespace vexa::calendar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixture vdir in a private HOME, read and written through the real store.
class RemindersTest : public testing::VdirKitTest {
 protected:
  // Fixes the local zone the expected instants depend on. Berlin is two hours ahead of UTC in
  // April, so the date 2026-04-17 starts at 2026-04-16T22:00Z.
  testing::ScopedTimeZone zone{"Europe/Berlin"};

  fs::path file(const std::string& relative) const { return vdir.root() / relative; }
  // A missing file reads as empty text, so a search for expected content fails as a normal check
  // instead of crashing.
  std::string text(const std::string& relative) const { return base::readFile(file(relative)).value_or(""); }
  static bool parses(const std::string& ics) {
    icalcomponent* c = icalparser_parse_string(ics.c_str());
    bool ok = c && icalcomponent_isa(c) == ICAL_VCALENDAR_COMPONENT &&
              icalcomponent_get_first_component(c, ICAL_VTODO_COMPONENT);
    if (c) icalcomponent_free(c);
    return ok;
  }
  // Sorts the titles, so expected lists are written in alphabetical order whatever order the store
  // answers in, and checks "count" on every call.
  std::vector<std::string> titles(const json& arguments) {
    json result = kit.listReminders(arguments);
    std::vector<std::string> out;
    for (const auto& r : result["reminders"]) out.push_back(r["title"]);
    std::sort(out.begin(), out.end());
    EXPECT_EQ(result["count"], out.size());
    return out;
  }
  // Finds a reminder by the UID inside the files, not by file name, and gives the path relative to
  // the vdir, or "" when no file has it. The text is matched as a prefix, so the id passed in
  // should not begin another one.
  std::string fileOf(const std::string& id) const {
    for (const auto& entry : fs::recursive_directory_iterator(vdir.root()))
      if (entry.path().extension() == ".ics" && base::readFile(entry.path())->find("UID:" + id) != std::string::npos)
        return fs::relative(entry.path(), vdir.root()).string();
    return "";
  }
};

TEST_F(RemindersTest, ListsAreTheTaskCollections) {
  json result = kit.listLists();
  // Stops the test here if the number is wrong, because the checks below index into the array.
  ASSERT_EQ(result["count"], 3) << result;
  // Compares the whole object, so an extra or missing key fails too; a list without a colour still
  // has the key, with "".
  EXPECT_EQ(result["lists"][1], (json{{"id", "errands"}, {"name", "Errands"}, {"color_hex", ""}, {"type", "local"},
                                      {"source_name", "Local"}, {"source_type", "local"}, {"allows_modify", true}}));
  EXPECT_EQ(result["lists"][2]["id"], "reminders");
  EXPECT_EQ(result["lists"][2]["color_hex"], "#FF9500");
}

TEST_F(RemindersTest, SearchesAndTheirFilters) {
  // Alphabetical, as titles() returns them. "Buy milk" is in errands and the other four are in
  // reminders, which is how the cases tell the two lists apart.
  const std::vector<std::string> all = {"Buy milk", "Call Mom", "File taxes", "Read book", "Renew passport"};
  // "Renew passport" was completed on 10 April, so a bound of 5 April finds it and one of 11 April
  // does not. The date-only due_before is 2026-04-16T22:00Z, exactly when "Call Mom" is due, which
  // shows that the bound is inclusive; "File taxes", due at 13:00Z on the 17th, falls outside.
  const struct {
    const char* name;
    json arguments;
    std::vector<std::string> titles;
  } cases[] = {
      {"everything", json::object(), all},
      {"an empty list_ids beside a list_id", {{"list_ids", json::array()}, {"list_id", "errands"}}, {"Buy milk"}},
      {"a number in list_ids: list_id decides", {{"list_ids", {"errands", 5}}, {"list_id", "reminders"}},
       {"Call Mom", "File taxes", "Read book", "Renew passport"}},
      {"lists that do not exist", {{"list_ids", {"nope"}}}, {}},
      {"completed after a bound: the completion date counts", {{"completed", true}, {"due_after", "2026-04-05"}},
       {"Renew passport"}},
      {"completed after a later bound", {{"completed", true}, {"due_after", "2026-04-11"}}, {}},
      {"incomplete", {{"completed", false}}, {"Buy milk", "Call Mom", "File taxes", "Read book"}},
      {"incomplete due in a window", {{"completed", false}, {"due_after", "2026-04-01"}, {"due_before", "2026-04-18"}},
       {"Call Mom", "File taxes"}},
      {"a date-only due_before is local midnight", {{"due_before", "2026-04-17"}}, {"Call Mom", "Renew passport"}},
      {"an unreadable bound is no bound", {{"due_before", "tomorrow"}}, all},
      {"a query found in the notes only", {{"query", "RECEIPTS"}}, {"File taxes"}},
      {"an empty query", {{"query", ""}}, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(titles(c.arguments), c.titles);
  }
}

TEST_F(RemindersTest, ReminderShape) {
  json result = kit.listReminders({{"list_id", "reminders"}});
  // Keyed by id, so the checks do not depend on the order of the answer.
  std::map<std::string, json> byId;
  for (const auto& r : result["reminders"]) byId[r["id"]] = r;
  // Equality of the whole object also proves what is absent: no "url" and no "completed_at" for an
  // open reminder without a link.
  EXPECT_EQ(byId["taxes"], (json{{"id", "taxes"}, {"title", "File taxes"}, {"completed", false}, {"priority", 0},
                                 {"list_id", "reminders"}, {"list_name", "Reminders"},
                                 {"due", "2026-04-17T13:00:00.000Z"}, {"notes", "remember the receipts"}}));
  // A date-only due is reported as the instant of local midnight, 22:00Z on the day before.
  EXPECT_EQ(byId["call-mom"]["due"], "2026-04-16T22:00:00.000Z");
  EXPECT_EQ(byId["call-mom"]["priority"], 1);
  EXPECT_EQ(byId["passport"]["completed_at"], "2026-04-10T12:00:00.000Z");
  EXPECT_EQ(byId["book"]["url"], "https://example.com/book");
}

TEST_F(RemindersTest, CreateWritesNewFiles) {
  // The priority and the URL are both unusable on purpose: they must be dropped, not make the call
  // fail. No list is named, so this also covers the default list.
  json dated = kit.createReminder({{"title", "Dentist"}, {"due", "2026-04-17"}, {"priority", "high"}, {"url", "not a url"}});
  ASSERT_EQ(dated["status"], "created") << dated;
  const json& reminder = dated["reminder"];
  EXPECT_EQ(reminder["list_id"], "reminders");
  EXPECT_EQ(reminder["due"], "2026-04-16T22:00:00.000Z");
  EXPECT_EQ(reminder["priority"], 0);
  EXPECT_FALSE(reminder.contains("url"));
  std::string datedFile = text("reminders/" + reminder["id"].get<std::string>() + ".ics");
  EXPECT_NE(datedFile.find("DUE;VALUE=DATE:20260417"), std::string::npos) << datedFile;
  // A due date without a time must not bring an alarm with it.
  EXPECT_EQ(datedFile.find("BEGIN:VALARM"), std::string::npos);
  for (const char* property : {"DTSTAMP:", "CREATED:", "LAST-MODIFIED:"}) EXPECT_NE(datedFile.find(property), std::string::npos);

  json timed = kit.createReminder({{"title", "Standup notes"}, {"list_id", "errands"}, {"due", "2026-04-17T09:00:00Z"},
                                   {"notes", "for the team"}, {"priority", 5}, {"url", "https://example.com/n"}});
  ASSERT_EQ(timed["status"], "created") << timed;
  EXPECT_EQ(timed["reminder"]["due"], "2026-04-17T09:00:00.000Z");
  EXPECT_EQ(timed["reminder"]["url"], "https://example.com/n");
  std::string timedFile = text("errands/" + timed["reminder"]["id"].get<std::string>() + ".ics");
  // 09:00Z is written as 11:00 Berlin time with a TZID, and the file then has to define that zone
  // itself, hence the VTIMEZONE check. The alarm's trigger stays in UTC.
  EXPECT_NE(timedFile.find("DUE;TZID=Europe/Berlin:20260417T110000"), std::string::npos) << timedFile;
  EXPECT_NE(timedFile.find("BEGIN:VTIMEZONE"), std::string::npos);
  EXPECT_NE(timedFile.find("TRIGGER;VALUE=DATE-TIME:20260417T090000Z"), std::string::npos) << timedFile;
  EXPECT_NE(timedFile.find("ACTION:DISPLAY"), std::string::npos);
  // The searches above only prove that single lines are there; parsing proves that the files hold
  // together.
  EXPECT_TRUE(parses(datedFile));
  EXPECT_TRUE(parses(timedFile));
}

TEST_F(RemindersTest, FailuresOfCreateStoreNothing) {
  // Counts every entry below the root, folders included, so a stray temporary file would show up
  // as well.
  auto count = [&] { return std::distance(fs::recursive_directory_iterator(vdir.root()), {}); };
  auto before = count();
  // The first case has two mistakes and expects the complaint about the title, which pins the
  // order of the checks. Priority 12 is the one case that gets as far as saveReminder, so it
  // covers a refusal by the store.
  const struct {
    const char* name;
    json arguments;
    std::string error;
  } cases[] = {
      {"empty title before the list", {{"title", ""}, {"list_id", "nope"}}, "missing 'title'"},
      {"title not a text", {{"title", 5}}, "missing 'title'"},
      {"unknown list", {{"title", "x"}, {"list_id", "nope"}}, "list_id not found: nope"},
      {"a path is no list", {{"title", "x"}, {"list_id", "../work"}}, "list_id not found: ../work"},
      {"a word for a due date", {{"title", "x"}, {"due", "tomorrow"}}, "invalid 'due' (ISO 8601 or YYYY-MM-DD)"},
      {"priority outside 0 to 9", {{"title", "x"}, {"priority", 12}}, "save failed: priority must be between 0 and 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kit.createReminder(c.arguments), (json{{"error", c.error}}));
  }
  // Counted once after all cases: a file left by any of them changes the number.
  EXPECT_EQ(count(), before);
}

TEST_F(RemindersTest, UpdateChangesOnlyWhatIsGiven) {
  // Null and "" differ: the null due must leave date and alarm alone, while the empty title must
  // really be stored.
  json cleared = kit.updateReminder({{"id", "call-mom"}, {"due", nullptr}, {"title", ""}});
  ASSERT_EQ(cleared["status"], "updated") << cleared;
  EXPECT_EQ(cleared["reminder"]["title"], "");
  EXPECT_NE(text("reminders/call-mom.ics").find("TRIGGER:-PT15M"), std::string::npos) << "due null keeps the alarms";
  EXPECT_NE(text("reminders/call-mom.ics").find("DUE;VALUE=DATE:20260417"), std::string::npos);

  // Now the due date is emptied, which has to take the alarm along. No completion date is passed
  // in, yet the answer must have one.
  json undue = kit.updateReminder({{"id", "call-mom"}, {"due", ""}, {"completed", true}});
  ASSERT_EQ(undue["status"], "updated") << undue;
  EXPECT_FALSE(undue["reminder"].contains("due"));
  EXPECT_TRUE(undue["reminder"].contains("completed_at"));
  std::string ics = text("reminders/call-mom.ics");
  EXPECT_EQ(ics.find("DUE"), std::string::npos) << ics;
  EXPECT_EQ(ics.find("VALARM"), std::string::npos) << ics;
  EXPECT_NE(ics.find("STATUS:COMPLETED"), std::string::npos);
  // The colon makes this match the COMPLETED property and not the STATUS line, which ends in the
  // same word.
  EXPECT_NE(ics.find("COMPLETED:"), std::string::npos);

  // Reopens and moves in one call: the completion date has to go, and the file must leave its old
  // folder and not be copied.
  json reopened = kit.updateReminder({{"id", "call-mom"}, {"completed", false}, {"list_id", "errands"}});
  ASSERT_EQ(reopened["status"], "updated") << reopened;
  EXPECT_EQ(reopened["reminder"]["list_id"], "errands");
  EXPECT_FALSE(fs::exists(file("reminders/call-mom.ics")));
  ics = text("errands/call-mom.ics");
  EXPECT_EQ(ics.find("COMPLETED:"), std::string::npos) << ics;
  EXPECT_NE(ics.find("STATUS:NEEDS-ACTION"), std::string::npos);
  // What Vexa does not model survives two updates and a move.
  for (const char* kept : {"X-VEXA-TEST:keep me", "CATEGORIES:family", "RELATED-TO:family-project"})
    EXPECT_NE(ics.find(kept), std::string::npos) << kept;
  // After two rewrites and a move, the file must still parse.
  EXPECT_TRUE(parses(ics));
}

TEST_F(RemindersTest, FailuresOfUpdateAndDeleteLeaveTheFileAsItWas) {
  // The file's full text, compared after each case, so even a rewritten timestamp would count as a
  // change.
  std::string before = text("reminders/taxes.ics");
  // The cases with a new title and a bad second argument fail after the title was set on the copy,
  // so they show that nothing is saved halfway. Priority -1 fails only in the save itself.
  const struct {
    const char* name;
    json arguments;
    std::string error;
  } cases[] = {
      {"no id", {{"title", "x"}}, "missing 'id'"},
      {"empty id", {{"id", ""}}, "missing 'id'"},
      {"an event's id", {{"id", "planning-0417"}}, "reminder not found: planning-0417"},
      {"a path for an id", {{"id", "reminders/taxes.ics"}}, "reminder not found: reminders/taxes.ics"},
      {"the malformed file's name", {{"id", "half-written"}}, "reminder not found: half-written"},
      {"a bad list after a title", {{"id", "taxes"}, {"title", "Changed"}, {"list_id", "nope"}}, "list_id not found: nope"},
      {"a bad due after a title", {{"id", "taxes"}, {"title", "Changed"}, {"due", "17/04/2026"}},
       "invalid 'due' (ISO 8601 or YYYY-MM-DD)"},
      {"priority outside 0 to 9", {{"id", "taxes"}, {"priority", -1}}, "save failed: priority must be between 0 and 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kit.updateReminder(c.arguments), (json{{"error", c.error}}));
    EXPECT_EQ(text("reminders/taxes.ics"), before);
  }
  // Deleting by an event's id must give the same "not found" as updating, not remove the event.
  EXPECT_EQ(kit.deleteReminder({{"id", "planning-0417"}}), (json{{"error", "reminder not found: planning-0417"}}));
  EXPECT_EQ(kit.deleteReminder(json::object()), (json{{"error", "missing 'id'"}}));
}

TEST_F(RemindersTest, DeleteRemovesTheFileAndEchoesTheId) {
  std::string neighbour = text("reminders/half-written.ics");
  EXPECT_EQ(kit.deleteReminder({{"id", "taxes"}}), (json{{"status", "deleted"}, {"id", "taxes"}}));
  EXPECT_FALSE(fs::exists(file("reminders/taxes.ics")));
  // A second delete must not find the reminder, which would happen if the store still answered
  // from a cached copy.
  EXPECT_EQ(kit.deleteReminder({{"id", "taxes"}}), (json{{"error", "reminder not found: taxes"}}));
  EXPECT_EQ(text("reminders/half-written.ics"), neighbour);
}

// todoman, reading the same folders, sees what Vexa wrote.
TEST_F(RemindersTest, TodomanListsTheCreatedAndUpdatedReminders) {
  auto todoman = base::findExecutable("todoman");
  ASSERT_TRUE(todoman) << "todoman is missing: run scripts/install-deps";
  ASSERT_EQ(kit.createReminder({{"title", "Dentist"}, {"due", "2026-04-20"}, {"priority", 5}})["status"], "created");
  ASSERT_EQ(kit.createReminder({{"title", "Standup notes"}, {"list_id", "errands"}, {"due", "2026-04-17T09:00:00Z"}})["status"],
            "created");
  ASSERT_EQ(kit.updateReminder({{"id", "taxes"}, {"completed", true}, {"priority", 9}})["status"], "updated");
  ASSERT_EQ(kit.updateReminder({{"id", "call-mom"}, {"due", "2026-04-18T18:30:00"}, {"list_id", "errands"}})["status"],
            "updated");

  auto work = *base::makeTempDir("vexa-todoman-");
  std::ofstream(work / "config.py") << "path = \"" << vdir.root().string() << "/*\"\ndate_format = \"%Y-%m-%d\"\n"
                                    << "time_format = \"%H:%M\"\ncache_path = \"" << (work / "cache.sqlite").string() << "\"\n";
  base::ProcessOptions options;
  options.extraEnv = {{"HOME", work.string()}};
  options.timeout = std::chrono::seconds(60);
  // Status ANY is needed because the listing must include the completed reminders that are
  // compared below.
  auto listed = base::runProcess({todoman->string(), "-c", (work / "config.py").string(), "--porcelain", "list",
                                  "--status", "ANY"},
                                 options);
  // Removed before the checks, as a failed ASSERT returns from the test at once.
  fs::remove_all(work);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->exitCode, 0) << listed->err;
  auto theirs = base::parseJson(listed->out);
  ASSERT_TRUE(theirs && theirs->is_array()) << listed->out;

  // Brings a reminder from either side into one text that can be compared, with the due date as
  // whole seconds since 1970 or null.
  auto line = [](const std::string& title, const json& due, int priority, bool completed) {
    return title + "|" + due.dump() + "|" + std::to_string(priority) + "|" + (completed ? "done" : "open");
  };
  // Multisets ignore order but still count two equal lines as two, which a set would hide.
  std::multiset<std::string> todomanSees, vexaSees;
  for (const auto& todo : *theirs)
    todomanSees.insert(line(todo["summary"], todo["due"], todo["priority"], todo["completed"]));
  json ours = kit.listReminders(json::object());
  for (const auto& r : ours["reminders"]) {
    json due = nullptr;
    if (r.contains("due"))
      due = std::chrono::floor<std::chrono::seconds>(*parseFractionalDate(r["due"].get<std::string>()))
                .time_since_epoch()
                .count();
    vexaSees.insert(line(r["title"], due, r["priority"], r["completed"]));
  }
  EXPECT_EQ(vexaSees, todomanSees);
  // Five reminders from the fixture and two created here; this also rules out two empty sets
  // passing as equal.
  EXPECT_EQ(vexaSees.size(), 7u);
}

// A writer killed at any moment leaves the reminder's file whole.
TEST_F(RemindersTest, ASaveKilledMidwayLeavesTheWholeFile) {
  for (int round = 0; round < 5; ++round) {
    auto child = base::Subprocess::start({vexa::testing::binDir() + "/calendar_crash_writer", "taxes"});
    ASSERT_TRUE(child) << child.error();
    // Killed once it has saved at least once, at a moment that differs by round.
    for (int wait = 0; wait < 1000 && text("reminders/taxes.ics").find("DESCRIPTION:round ") == std::string::npos; ++wait)
      std::this_thread::sleep_for(10ms);
    // Moves the kill by 0, 7, 14, 21 and 28 ms over the rounds, to hit different points of the
    // writer's work.
    std::this_thread::sleep_for(std::chrono::milliseconds(7 * round));
    ::kill(child->pid(), SIGKILL);
    (void)child->waitFor(5s);
    std::string ics = text("reminders/taxes.ics");
    // Which save the file shows does not matter, only that it is complete, contains a saved round
    // and is still found under its own path.
    EXPECT_TRUE(parses(ics)) << ics;
    EXPECT_NE(ics.find("DESCRIPTION:round "), std::string::npos) << "the writer saved nothing";
    EXPECT_EQ(fileOf("taxes"), "reminders/taxes.ics");
  }
}

// Answers the store cannot give from files, through the fake.
class FakeRemindersTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::FakeCalendarStore> store = std::make_shared<platform::FakeCalendarStore>();
  // Declared after `store`, which it is built from, and so destroyed before it.
  platform::ScopedBackend<platform::CalendarStore> backend{store};
  // A short wait, so the test with no answer ends after 200 ms.
  CalendarKit kit{CalendarKit::Options{.fetchWait = 200ms}};

  void SetUp() override {
    store->setStatus(EntityType::reminders, platform::AuthorizationStatus::fullAccess);
    // allowsModify keeps its default, which the case of no writable list further down relies on.
    platform::CalendarInfo list;
    list.id = "inbox";
    list.title = "Inbox";
    store->addCalendar(EntityType::reminders, list);
    platform::Reminder reminder;
    reminder.id = "r1";
    reminder.title = "Water plants";
    reminder.listId = "inbox";
    store->addReminder(reminder);
  }
};

TEST_F(FakeRemindersTest, AFetchThatNeverAnswersIsAnError) {
  store->setFetchNeverAnswers(true);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(kit.listReminders(json::object()), (json{{"error", "reminder fetch timed out"}}));
  // Proves that the error came from waiting the full time and not from an early failure.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
}

TEST_F(FakeRemindersTest, StoreFailuresCarryTheStoresDescription) {
  store->failSaves("disk full");
  store->failRemoves("read-only");
  EXPECT_EQ(kit.updateReminder({{"id", "r1"}, {"title", "x"}}), (json{{"error", "save failed: disk full"}}));
  // The new title was set on a copy, so after the failed save the store must still have the old
  // one.
  EXPECT_EQ(store->storedReminders()[0].title, "Water plants");
  EXPECT_EQ(kit.deleteReminder({{"id", "r1"}}), (json{{"error", "remove failed: read-only"}}));
  // No default list and none that allows changes.
  EXPECT_EQ(kit.createReminder({{"title", "x"}}), (json{{"error", "no writable reminders list available"}}));
}

TEST_F(FakeRemindersTest, AccessIsCheckedFirst) {
  store->setStatus(EntityType::reminders, platform::AuthorizationStatus::denied);
  // The empty arguments would otherwise give errors such as "missing 'id'", so seeing the access
  // error proves that this check comes first.
  for (const auto& result : {kit.listLists(), kit.listReminders({}), kit.createReminder({}), kit.updateReminder({}),
                             kit.deleteReminder({})})
    EXPECT_EQ(result["auth_status"], "denied");
}

}  // namespace
}  // namespace vexa::calendar
