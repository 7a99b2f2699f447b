/*
 * Runs PermissionsStep against fake permission and login item backends and a calendar layer made
 * of lambdas. The tests change the fakes' fields, refresh the page or tap a row, then read the
 * rows, the request counters and the opened links. Calendar and reminders requests aren't answered
 * by themselves: their callback is parked in pendingRequest until the test calls it with a result.
 * Openings that wait on a timer need linksAfterTheDelay(), while those made directly can be
 * checked at once.
 */
#include "onboarding/permissions_step.h"

#include <QTest>

#include "onboarding/onboarding_test_support.h"
#include "platform/fake/fake_login_items.h"
#include "platform/fake/fake_permissions.h"
#include "platform/platform.h"
#include "base/user_defaults.h"
#include "ui/launch_at_login.h"

namespace vexa {
namespace {

class PermissionsStepTest : public testing::OnboardingTest {
 protected:
  // The calendar layer as the test's fields say, counting the requests.
  PermissionsStep::EventKitAccess eventKit() {
    PermissionsStep::EventKitAccess access;
    // Reads the field at every call, so a test can change the status in the middle and see it at
    // the next refresh. The lambda holds the fixture's address, so the page must not outlive the
    // fixture.
    access.eventsStatus = [this] { return eventsStatus; };
    access.remindersStatus = [this] { return remindersStatus; };
    access.requestEvents = [this](std::function<void(bool)> done) {
      ++eventRequests;
      // Events and reminders share this one slot. A second request would overwrite an unanswered
      // first one, so each has to be answered before the next.
      pendingRequest = std::move(done);
    };
    access.requestReminders = [this](std::function<void(bool)> done) {
      ++reminderRequests;
      pendingRequest = std::move(done);
    };
    access.calendarsSettingsURL = [] { return std::string("file:///home/u/.local/share/vexa/calendars"); };
    access.remindersSettingsURL = [] { return std::string("file:///home/u/.local/share/vexa/reminders"); };
    return access;
  }

  // The links opened once every pending opening has had its time.
  std::vector<std::string> linksAfterTheDelay() {
    // Waits 600 + 300 = 900 ms with the event loop running, so a timer started just before the
    // call has time to fire.
    QTest::qWait(PermissionsStep::kPaneDelayMs + 300);
    base::MainQueue::drain();
    return fake->openedLinks();
  }

  // Each fake is declared before the backend that installs it, because members are initialised in
  // the order of declaration.
  std::shared_ptr<platform::FakePermissions> fake = std::make_shared<platform::FakePermissions>();
  platform::ScopedBackend<platform::Permissions> permissionsBackend{fake};
  std::shared_ptr<platform::FakeLoginItems> loginItems = std::make_shared<platform::FakeLoginItems>();
  platform::ScopedBackend<platform::LoginItems> loginBackend{loginItems};
  int eventsStatus = 0, remindersStatus = 0, eventRequests = 0, reminderRequests = 0;
  std::function<void(bool)> pendingRequest;
};

TEST_F(PermissionsStepTest, RequiredPermissionsAreAccessibilityAutomationAndScreenRecordingInThatOrder) {
  struct Case {
    bool accessibility, automation, systemEvents, screen, required;
  };
  // The first case lacks only System Events and still passes; each of the others lacks exactly one
  // of the three required permissions.
  for (auto c : {Case{true, true, false, true, true}, Case{true, true, true, false, false},
                 Case{false, true, true, true, false}, Case{true, false, true, true, false}}) {
    fake->accessibility = c.accessibility;
    fake->automation = c.automation;
    fake->systemEvents = c.systemEvents;
    fake->screenRecording = c.screen;
    EXPECT_EQ(PermissionsStep::requiredPermissionsGranted(), c.required);
  }
  // Covers the fixture's backend with none for the rest of the test, so permissions() in the page
  // returns null.
  platform::ScopedBackend<platform::Permissions> none{nullptr};
  EXPECT_FALSE(PermissionsStep::requiredPermissionsGranted()) << "no way to check is no permission";
}

TEST_F(PermissionsStepTest, RowsFollowTheChecksAtEachRefreshAndTheCalendarStatusTable) {
  PermissionsStep page(eventKit());
  auto framedPage = framed(page);
  EXPECT_EQ(page.stepNumber(), 2);
  // Four cards from specs() plus calendar, reminders and launch make seven, with six gaps between
  // them: 510 pixels.
  EXPECT_EQ(page.view()->sizeHint().height(), 7 * 66 + 6 * 8);
  fake->accessibility = true;
  page.didAppear();
  EXPECT_TRUE(page.row("accessibility")->granted());
  for (const char* key : {"apple_events", "system_events", "screen_recording"}) EXPECT_FALSE(page.row(key)->granted());
  fake->screenRecording = true;  // granted elsewhere: the next tick shows it
  // Calls the refresh directly, so the test doesn't have to wait for a tick.
  page.refreshStatus();
  EXPECT_TRUE(page.row("screen_recording")->granted());

  struct Case {
    int status;
    const char* word;
    bool granted;
  };
  // The 9 lies outside the status table and has to reach the default branch. The words are in
  // capitals because the row changes the case of what it is given.
  for (auto c : {Case{0, "NOT REQUESTED", false}, Case{1, "DENIED", false}, Case{2, "DENIED", false},
                 Case{3, "GRANTED", true}, Case{4, "WRITE-ONLY", false}, Case{9, "UNKNOWN", false}}) {
    eventsStatus = remindersStatus = c.status;
    page.refreshStatus();
    for (PermissionRow* row : {page.calendarRow(), page.remindersRow()}) {
      EXPECT_EQ(row->granted(), c.granted) << c.status;
      EXPECT_EQ(row->statusLabel()->text().text.toStdString(), c.word);
    }
  }
}

TEST_F(PermissionsStepTest, AccessibilityIsSwitchedOnAndItsSettingOpensLater) {
  PermissionsStep page(eventKit());
  fake->accessibility = true;
  PermissionsStep::grantAccessibility(page);
  // The full delay has to pass even though nothing is expected, or an opening still waiting on its
  // timer would go unnoticed.
  EXPECT_TRUE(linksAfterTheDelay().empty()) << "already granted: nothing opens";
  EXPECT_EQ(fake->accessibilityRequests, 0);

  fake->accessibility = false;
  fake->requestGrants = true;
  PermissionsStep::grantAccessibility(page);
  EXPECT_EQ(fake->accessibilityRequests, 1);
  // No event loop has run since the call, so the timer can't have fired yet.
  EXPECT_TRUE(fake->openedLinks().empty()) << "the setting waits";
  EXPECT_EQ(linksAfterTheDelay(), std::vector<std::string>{platform::kAccessibilitySettings});
}

// Nothing on the desktop grants the other three: their rows have no button
// and, while not granted, say what the session needs instead.
TEST_F(PermissionsStepTest, RowsWithoutAGrantSayWhatTheSessionNeeds) {
  PermissionsStep page(eventKit());
  auto framedPage = framed(page);
  page.didAppear();
  EXPECT_NE(page.row("accessibility")->actionButton(), nullptr);
  struct Case {
    const char* key;
    // Points at the fake's own field, so that one loop can switch a different check for each row.
    bool* granted;
    const char* desc;
    const char* pending;
  };
  const Case cases[] = {
      {"apple_events", &fake->automation, "Send keys and clicks to any window through XTest.",
       "Needs an X server with the XTEST extension."},
      {"system_events", &fake->systemEvents, "Read menu bars \u2014 File, Edit, View, everything.",
       "Start the accessibility bus (at-spi2-core)."},
      {"screen_recording", &fake->screenRecording, "Capture MP4 demos with narration mixed in.",
       "Run Vexa on the X display that shows your windows."},
  };
  for (const auto& c : cases) {
    PermissionRow* row = page.row(c.key);
    EXPECT_EQ(row->actionButton(), nullptr) << c.key;
    // Goes back to false at the end to show that the hint returns when a permission is lost, not
    // just that it appears at first.
    for (bool granted : {false, true, false}) {
      *c.granted = granted;
      page.refreshStatus();
      EXPECT_EQ(row->descLabel()->text().text.toStdString(), granted ? c.desc : c.pending) << c.key;
      EXPECT_EQ(row->statusLabel()->text().text.toStdString(), granted ? "GRANTED" : "PENDING") << c.key;
      EXPECT_TRUE(row->statusLabel()->isVisible()) << c.key;
    }
  }
}

TEST_F(PermissionsStepTest, CalendarRowsAskOnceThenOpenTheirFolder) {
  PermissionsStep page(eventKit());
  const std::string calendars = "file:///home/u/.local/share/vexa/calendars";
  // Not determined: the first tap asks; a refusal refreshes and opens the folder.
  page.calendarTapped();
  // Status 0 isn't a decided one and this page hasn't asked before, so the tap sends a request
  // instead of opening the folder.
  EXPECT_EQ(eventRequests, 1);
  ASSERT_TRUE(pendingRequest);
  // Must change before the answer is given, because the callback refreshes the rows from this
  // field straight away.
  eventsStatus = 2;
  // Empties the slot before calling, so the same request can't be answered twice.
  std::exchange(pendingRequest, nullptr)(false);
  EXPECT_EQ(page.calendarRow()->statusLabel()->text().text.toStdString(), "DENIED");
  // No wait is needed: the refusal opens the folder inside the callback, without the timer that
  // accessibility uses.
  EXPECT_EQ(fake->openedLinks(), std::vector<std::string>{calendars});
  // A later tap opens the folder directly, even while the status reads not determined.
  eventsStatus = 0;
  // Status 0 alone would lead to a request; the flag set by the first tap is what sends this one
  // to the folder.
  page.calendarTapped();
  EXPECT_EQ(eventRequests, 1);
  EXPECT_EQ(fake->openedLinks().size(), 2u);

  // Write-only is decided: straight to the folder without asking.
  remindersStatus = 4;
  page.remindersTapped();
  EXPECT_EQ(reminderRequests, 0);
  EXPECT_EQ(fake->openedLinks().back(), "file:///home/u/.local/share/vexa/reminders");
  // A granted request opens nothing.
  remindersStatus = 0;
  // A new page starts with its own flags unset, while the counters and opened links in the fixture
  // carry on.
  PermissionsStep other(eventKit());
  other.remindersTapped();
  remindersStatus = 3;
  std::exchange(pendingRequest, nullptr)(true);
  EXPECT_TRUE(other.remindersRow()->granted());
  // Still the three from before: the refusal, the second calendar tap and the write-only reminders
  // tap.
  EXPECT_EQ(fake->openedLinks().size(), 3u);
}

TEST_F(PermissionsStepTest, TheLaunchSwitchSnapsBackWhenTheChangeFailsAndMarksThePromptAsked) {
  PermissionsStep page(eventKit());
  loginItems->failSet = true;
  page.launchToggled(true);
  // The failed change leaves launch at login off, and the switch is set again from that real
  // state.
  EXPECT_FALSE(page.launchRow()->toggle()->isOn());
  EXPECT_TRUE(base::UserDefaults::standard().boolean(LaunchAtLogin::promptedKey));

  loginItems->failSet = false;
  // Puts the switch where a click would have left it. setOn() doesn't report the change, so
  // launchToggled() runs only through the direct call below.
  page.launchRow()->setOn(true);
  page.launchToggled(true);
  EXPECT_TRUE(page.launchRow()->toggle()->isOn());
  EXPECT_TRUE(LaunchAtLogin::isEnabled());
}

}  // namespace
}  // namespace vexa
