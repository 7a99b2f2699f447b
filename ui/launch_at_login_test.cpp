/*
 * Runs the login item logic against a fake backend, which counts calls and can be told to refuse
 * or to ask for approval. ScopedBackend puts the fake where platform::get finds it, and
 * FakeAlertPresenter stands in for the user by giving a preset answer. Most checks are tables of
 * cases, each row with a fresh fake so that counts start anew. The last test builds the real alert
 * and checks its picture and the answer its second button gives.
 */
#include "ui/launch_at_login.h"

#include <gtest/gtest.h>

#include "base/log_capture.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "base/user_defaults.h"
#include "platform/fake/fake_login_items.h"
#include "platform/platform.h"
#include "tests/support/screenshot_harness.h"
#include "ui/vexa_alert.h"
#include "ui/vexa_button.h"

namespace vexa {
namespace {

using platform::LoginItemStatus;

// Checks calls, resulting state, return value and log line together, since setEnabled may succeed
// without touching the backend at all.
TEST(LaunchAtLoginTest, SetEnabledChangesOnlyWhatNeedsChangingAndLogsEveryOutcome) {
  struct Case {
    const char* name;
    LoginItemStatus before;
    bool wanted, failSet;
    bool result;
    int registerCalls, unregisterCalls;
    LoginItemStatus after;
    const char* line;
  };
  using S = LoginItemStatus;
  // In "disable awaiting approval" the status is not enabled, so setEnabled sees nothing to
  // unregister: no call is made, the state stays requiresApproval and the result is still true. In
  // "program not found" registerItem is called once and refuses, which gives false and the failure
  // line.
  const std::vector<Case> cases = {
      {"enable", S::notRegistered, true, false, true, 1, 0, S::enabled, "[app] Launch at login: enabled"},
      {"enable twice", S::enabled, true, false, true, 0, 0, S::enabled, "[app] Launch at login: enabled"},
      {"disable", S::enabled, false, false, true, 0, 1, S::notRegistered, "[app] Launch at login: disabled"},
      {"disable while absent", S::notRegistered, false, false, true, 0, 0, S::notRegistered,
       "[app] Launch at login: disabled"},
      {"disable awaiting approval", S::requiresApproval, false, false, true, 0, 0, S::requiresApproval,
       "[app] Launch at login: disabled"},
      {"enable, program not found", S::notFound, true, true, false, 1, 0, S::notFound,
       "[app] Launch at login toggle failed: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    auto items = std::make_shared<platform::FakeLoginItems>();
    items->state = c.before;
    items->failSet = c.failSet;
    // Until the end of this pass, platform::get answers with the fake.
    platform::ScopedBackend<platform::LoginItems> backend(items);
    EXPECT_EQ(LaunchAtLogin::setEnabled(c.wanted), c.result);
    EXPECT_EQ(items->registerCalls, c.registerCalls);
    EXPECT_EQ(items->unregisterCalls, c.unregisterCalls);
    EXPECT_EQ(items->state, c.after);
    EXPECT_TRUE(log.contains(c.line)) << log.text();
    EXPECT_FALSE(log.contains("[ERROR]")) << "failures are logged as information";
  }
}

// The answer is the index of the button, so 0 accepts and 1 declines. The system's list opens
// after accepting when registration is refused or approval is still needed, which makes
// settingsOpened 1 in the last two rows.
TEST(LaunchAtLoginTest, AsksOnceWithItsOwnWordsAndOpensTheSystemListWhenNeeded) {
  struct Case {
    const char* name;
    int answer;
    bool failSet, approval;
    LoginItemStatus state;
    int settingsOpened;
  };
  const std::vector<Case> cases = {
      {"not now", 1, false, false, LoginItemStatus::notRegistered, 0},
      {"start at login", 0, false, false, LoginItemStatus::enabled, 0},
      {"start at login, approval pending", 0, false, true, LoginItemStatus::requiresApproval, 1},
      {"start at login, refused", 0, true, false, LoginItemStatus::notRegistered, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first pass stores the prompted flag; without a home of its own, the next case would find
    // it set and show no question.
    testing::ScopedTempHome home;
    testing::LogCapture log;
    auto items = std::make_shared<platform::FakeLoginItems>();
    items->failSet = c.failSet;
    items->approvalNeeded = c.approval;
    platform::ScopedBackend<platform::LoginItems> backend(items);
    FakeAlertPresenter presenter;
    presenter.answer = c.answer;
    LaunchAtLogin::promptIfNeeded(presenter);
    // The second call must do nothing: the alert count stays at one, and the settings count is not
    // raised again.
    LaunchAtLogin::promptIfNeeded(presenter);
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].message, "Start Vexa at login?");
    EXPECT_EQ(presenter.shown[0].informativeText,
              "Vexa runs in the system tray and exposes your desktop to MCP clients. Launching it at login keeps the "
              "bridge always available.");
    EXPECT_EQ(presenter.shown[0].buttons, (std::vector<std::string>{"Start at Login", "Not Now"}));
    EXPECT_EQ(items->state, c.state);
    EXPECT_EQ(items->settingsOpened, c.settingsOpened);
    EXPECT_TRUE(base::UserDefaults::standard().boolean("vexa_launch_at_login_prompted"));
    // Registration itself succeeded, so the log says enabled although the user still has to
    // approve.
    if (c.approval) {
      EXPECT_TRUE(log.contains("[app] Launch at login: enabled"));
    }
  }
}

// Covers both early returns of promptIfNeeded: first no display, then the flag already set.
TEST(LaunchAtLoginTest, NoQuestionOnceMarkedOrWhereNobodyCanSeeIt) {
  testing::ScopedTempHome home;
  auto items = std::make_shared<platform::FakeLoginItems>();
  platform::ScopedBackend<platform::LoginItems> backend(items);
  FakeAlertPresenter presenter;
  presenter.presentable = false;
  LaunchAtLogin::promptIfNeeded(presenter);
  EXPECT_TRUE(presenter.shown.empty());
  // Asks for the raw value, because boolean() would read the same for a missing flag and for one
  // stored as false.
  EXPECT_FALSE(base::UserDefaults::standard().value("vexa_launch_at_login_prompted"))
      << "the question waits for a launch with a display";

  // The presenter can show alerts from here on, so only the flag can hold the question back.
  presenter.presentable = true;
  LaunchAtLogin::markPrompted();
  LaunchAtLogin::promptIfNeeded(presenter);
  EXPECT_TRUE(presenter.shown.empty());
  EXPECT_EQ(items->registerCalls, 0);
}

// With approval pending, toggle starts from notRegistered, registers, reads requiresApproval and
// opens the list once. Turning off skips that check, because the item was enabled before.
TEST(LaunchAtLoginTest, ToggleOpensTheSystemListOnlyWhenTurningOnNeedsApproval) {
  struct Case {
    const char* name;
    LoginItemStatus before;
    bool approval;
    LoginItemStatus after;
    int settingsOpened;
  };
  const std::vector<Case> cases = {
      {"on", LoginItemStatus::notRegistered, false, LoginItemStatus::enabled, 0},
      {"on, approval pending", LoginItemStatus::notRegistered, true, LoginItemStatus::requiresApproval, 1},
      {"off", LoginItemStatus::enabled, false, LoginItemStatus::notRegistered, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto items = std::make_shared<platform::FakeLoginItems>();
    items->state = c.before;
    items->approvalNeeded = c.approval;
    platform::ScopedBackend<platform::LoginItems> backend(items);
    LaunchAtLogin::toggle();
    EXPECT_EQ(items->state, c.after);
    EXPECT_EQ(items->settingsOpened, c.settingsOpened);
  }
}

TEST(LaunchAtLoginTest, TheAlertMatchesItsReferenceAndAnswersWithTheButtonPressed) {
  screens::offscreenApplication();
  // The wording repeats that of promptIfNeeded. A change there has to be made here as well, and it
  // changes the reference picture.
  AlertRequest request{"Start Vexa at login?",
                       "Vexa runs in the system tray and exposes your desktop to MCP clients. Launching it at login "
                       "keeps the bridge always available.",
                       {"Start at Login", "Not Now"}};
  VexaAlert alert(request);
  EXPECT_TRUE(screens::matchesReference(alert, "launch-at-login-alert", vexa::testing::testDataDir() + "/screens"));
  ASSERT_EQ(alert.buttons().size(), 2u);
  EXPECT_EQ(alert.buttons()[0]->title(), "Start at Login");
  EXPECT_EQ(alert.buttons()[0]->style(), VexaButton::Style::primary);
  EXPECT_EQ(alert.buttons()[1]->style(), VexaButton::Style::ghost);
  // Calls the handler directly, without a mouse event. The second button must answer 1, since
  // promptIfNeeded takes 0 alone as consent.
  alert.buttons()[1]->onClick();
  EXPECT_EQ(alert.answer(), 1);
}

}  // namespace
}  // namespace vexa
