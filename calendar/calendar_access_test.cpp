/*
 * Checks when CalendarKit may read calendars and reminders, and what it reports when it may not.
 * The first fixture drives the kit with a FakeCalendarStore, whose status and answer are set
 * before the kit is called and whose request counts are read afterwards. The second runs the kit
 * on a VdirCalendarStore in a temporary home, where access depends on what lies at the calendar
 * folder's path. In both, a ScopedBackend installs the store, and the kit finds it through the
 * platform layer rather than being handed it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/file_util.h"
#include "base/user_defaults.h"
#include "calendar/calendar_kit.h"
#include "calendar/calendar_test_support.h"
#include "calendar/vdir_calendar_store.h"
#include "platform/fake/fake_calendar_store.h"
#include "platform/platform.h"

namespace vexa::calendar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::AuthorizationStatus;
using platform::FakeCalendarStore;
using Answer = FakeCalendarStore::Answer;

class CalendarAccessTest : public ::testing::Test {
 protected:
  // Declared before the backend, whose initializer uses it; members are built in declaration
  // order.
  std::shared_ptr<FakeCalendarStore> store = std::make_shared<FakeCalendarStore>();
  platform::ScopedBackend<platform::CalendarStore> backend{store};
  CalendarKit kit{CalendarKit::Options{.accessWait = 200ms}};
};

// One row of the status table. `granted` and `after` describe the state after the first
// ensureAccess call, while `requests` is the total after a second one, so it tells "asked once"
// from "asked on every call".
struct AccessCase {
  const char* name;
  AuthorizationStatus status;
  Answer answer;
  bool granted;        // ensureAccess on the first call
  int requests;        // after two calls
  const char* after;   // status name after the first call
};

TEST_F(CalendarAccessTest, EnsureAccessByStatus) {
  const AccessCase cases[] = {
      {"full access: no request", AuthorizationStatus::fullAccess, Answer::grant, true, 0, "granted"},
      {"denied: no request", AuthorizationStatus::denied, Answer::grant, false, 0, "denied"},
      {"restricted: no request", AuthorizationStatus::restricted, Answer::grant, false, 0, "restricted"},
      {"outside the table", static_cast<AuthorizationStatus>(7), Answer::grant, false, 0, "unknown"},
      {"not determined, granted", AuthorizationStatus::notDetermined, Answer::grant, true, 1, "granted"},
      {"not determined, declined", AuthorizationStatus::notDetermined, Answer::deny, false, 1, "denied"},
      {"not determined, never answered: asked on every call", AuthorizationStatus::notDetermined, Answer::never, false,
       2, "not_determined"},
      {"write only, declined: asked once", AuthorizationStatus::writeOnly, Answer::never, false, 1, "write_only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store and kit for each row start the request count at zero and keep one row's status
    // out of the next. The nested ScopedBackend puts this store in front of the fixture's for the
    // length of the row.
    auto fresh = std::make_shared<FakeCalendarStore>();
    platform::ScopedBackend<platform::CalendarStore> scoped(fresh);
    // Bounds the rows whose request gets no answer. The undetermined one waits twice, once for
    // each call.
    CalendarKit freshKit{CalendarKit::Options{.accessWait = 100ms}};
    fresh->setStatus(EntityType::events, c.status);
    fresh->scriptAnswer(EntityType::events, c.answer);
    EXPECT_EQ(freshKit.ensureAccess(EntityType::events), c.granted);
    // Must be read between the two calls, because the status left by the first decides whether the
    // second asks again. With no answer it is still not_determined, so the count reaches 2.
    EXPECT_EQ(freshKit.statusName(EntityType::events), c.after);
    (void)freshKit.ensureAccess(EntityType::events);
    EXPECT_EQ(fresh->requestCount(EntityType::events), c.requests);
    // Asking for events must not prompt for reminders as a side effect.
    EXPECT_EQ(fresh->requestCount(EntityType::reminders), 0);
  }
}

TEST_F(CalendarAccessTest, WriteOnlyUpgradeIsAskedOncePerTypeInAProcess) {
  store->setStatus(EntityType::events, AuthorizationStatus::writeOnly);
  store->setStatus(EntityType::reminders, AuthorizationStatus::writeOnly);
  store->scriptAnswer(EntityType::events, Answer::deny);
  store->scriptAnswer(EntityType::reminders, Answer::grant);
  EXPECT_FALSE(kit.ensureAccess(EntityType::events));
  // A declined request can leave the status at denied, which is refused without asking. Putting
  // write-only back shows that the count stays at 1 because the upgrade was already asked for.
  store->setStatus(EntityType::events, AuthorizationStatus::writeOnly);
  EXPECT_FALSE(kit.ensureAccess(EntityType::events));
  EXPECT_EQ(store->requestCount(EntityType::events), 1);
  // The other type keeps its own flag.
  EXPECT_TRUE(kit.ensureAccess(EntityType::reminders));
  EXPECT_EQ(store->requestCount(EntityType::reminders), 1);
}

TEST_F(CalendarAccessTest, ARequestThatNeverAnswersReturnsAtTheInjectedWait) {
  store->scriptAnswer(EntityType::events, Answer::never);
  auto started = std::chrono::steady_clock::now();
  json result = kit.listCalendars();
  auto waited = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the call did wait for an answer. The upper one is loose enough for
  // a slow machine and still catches a wait that ignores the injected 200 ms.
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(result["auth_status"], "not_determined");
}

TEST_F(CalendarAccessTest, AccessErrorNamesTheFolderAndTheRemedy) {
  store->setStatus(EntityType::events, AuthorizationStatus::denied);
  store->setStatus(EntityType::reminders, AuthorizationStatus::writeOnly);
  json events = kit.accessError(EntityType::events);
  // Pins the whole shape: error, fix, settings_url and auth_status. A fifth field fails here.
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(events["settings_url"], "file:///fake/calendars");
  EXPECT_EQ(events["auth_status"], "denied");
  EXPECT_EQ(events["error"],
            "Calendar access was previously denied (denied): the calendar folder cannot be read. Ask the user to make "
            "/fake/calendars readable and writable (chmod u+rwx /fake/calendars) or point vexa_calendars_dir in "
            "~/.vexa/defaults.json at another vdir folder — folder: file:///fake/calendars.");
  EXPECT_EQ(events["fix"],
            "Run chmod u+rwx /fake/calendars or set vexa_calendars_dir in ~/.vexa/defaults.json to a readable vdir "
            "folder, so Vexa can read your calendars.");
  json reminders = kit.accessError(EntityType::reminders);
  EXPECT_EQ(reminders["auth_status"], "write_only");
  // Only the opening is compared, so the rest of the write-only text can change without breaking
  // this test.
  EXPECT_TRUE(reminders["error"].get<std::string>().starts_with("Vexa has write-only Reminders access (write_only)"));
  EXPECT_EQ(CalendarKit::calendarsSettingsURL(), "file:///fake/calendars");
  EXPECT_EQ(CalendarKit::remindersSettingsURL(), "file:///fake/calendars");
}

TEST_F(CalendarAccessTest, AuthStatusReportsBothTypesAndNeverAsks) {
  store->setStatus(EntityType::events, AuthorizationStatus::fullAccess);
  // The reminders status was not set, so it is reported as undetermined; the zero count below
  // shows that reporting it raised no request.
  EXPECT_EQ(kit.authStatus(), (json{{"events", "granted"}, {"reminders", "not_determined"}}));
  EXPECT_EQ(store->requestCount(EntityType::reminders), 0);
}

class VdirAccessTest : public ::testing::Test {
 protected:
  // Must stay the first member, since `root` is built from its path and the store and kit should
  // start with the temporary home in place.
  testing::ScopedTempHome home;
  std::shared_ptr<VdirCalendarStore> store = std::make_shared<VdirCalendarStore>();
  platform::ScopedBackend<platform::CalendarStore> backend{store};
  CalendarKit kit{CalendarKit::Options{.accessWait = 5s}};
  fs::path root = home.path() / ".vexa/calendars";
};

TEST_F(VdirAccessTest, AMissingRootIsCreatedWithItsTwoCollections) {
  // Reading the status does not create the folder; the listCalendars call below does, as part of
  // gaining access.
  EXPECT_EQ(kit.authStatus(), (json{{"events", "not_determined"}, {"reminders", "not_determined"}}));
  json calendars = kit.listCalendars();
  // Two collections are created but one is counted, because the reminders folder is of kind
  // "tasks" and holds no events.
  ASSERT_EQ(calendars["count"], 1) << calendars;
  EXPECT_EQ(calendars["calendars"][0]["id"], "calendar");
  EXPECT_EQ(calendars["calendars"][0]["name"], "Calendar");
  struct stat info {};
  EXPECT_EQ(::stat(root.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: full access for the owner and none
  // for others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(base::readFile(root / "calendar/vexa-kind"), "events");
  EXPECT_EQ(base::readFile(root / "reminders/vexa-kind"), "tasks");
  EXPECT_EQ(base::readFile(root / "reminders/displayname"), "Reminders");
  EXPECT_EQ(kit.authStatus(), (json{{"events", "granted"}, {"reminders", "granted"}}));
}

TEST_F(VdirAccessTest, TheSettingPointsElsewhere) {
  fs::path elsewhere = home.path() / "synced";
  // A bare folder without metadata files is enough to be listed, with the folder name as its id.
  fs::create_directories(elsewhere / "personal");
  base::UserDefaults::standard().set("vexa_calendars_dir", elsewhere.string());
  json calendars = kit.listCalendars();
  ASSERT_EQ(calendars["count"], 1) << calendars;
  EXPECT_EQ(calendars["calendars"][0]["id"], "personal");
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(VdirAccessTest, ARootThatIsNoFolderIsDenied) {
  // The parent has to exist first, because opening an ofstream creates no directories.
  fs::create_directories(root.parent_path());
  std::ofstream(root) << "not a folder";
  json result = kit.listEvents({{"from", "2026-04-13"}, {"to", "2026-04-20"}});
  EXPECT_EQ(result["auth_status"], "denied");
  EXPECT_EQ(result["settings_url"], "file://" + root.string());
  EXPECT_NE(result["fix"].get<std::string>().find("chmod u+rwx " + root.string()), std::string::npos);
}

TEST_F(VdirAccessTest, AFolderWithoutReadPermissionIsDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any folder, whatever its mode";
  fs::create_directories(root);
  fs::permissions(root, fs::perms::none);
  EXPECT_EQ(kit.statusName(EntityType::reminders), "denied");
  // Gives the owner access again so that the temporary home can be removed. The check above is an
  // EXPECT, not an ASSERT, so this line runs even when it fails.
  fs::permissions(root, fs::perms::owner_all);
}

}  // namespace
}  // namespace vexa::calendar
