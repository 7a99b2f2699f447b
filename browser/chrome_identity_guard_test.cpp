#include "browser/chrome_identity_guard.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "base/log_capture.h"
#include "base/test_support.h"
#include "base/user_defaults.h"
#include "browser/cdp_bridge.h"
#include "browser/chrome_profile.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/slow_start.h"
#include "browser/user_chrome.h"
#include "platform/fake/fake_notifications.h"
#include "platform/platform.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

using testing::occurrences;

const std::string kShutdownLine = "[chrome-guard] User Chrome absent (";

// The session's browser is the real automation browser; a second headless
// Chromium on a profile of its own stands in for the user's Chrome. Only
// that stand-in is watched and asked about, since other Chromiums of this
// user may run beside the test.
class ChromeIdentityGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::UserDefaults::standard().set("vexa_require_user_chrome", true);
    auto started = testing::HeadlessChromium::start();
    ASSERT_TRUE(started) << started.error();
    userChrome.emplace(std::move(*started));
    pid_t user = userChrome->pid();
    guard->setWatchedProcesses([user] { return std::vector<pid_t>{user}; });
    guard->setUserChromeProbe([user] {
      auto ids = user_chrome::userChromeProcessIds(chrome_profile::profilesRoot());
      return std::find(ids.begin(), ids.end(), user) != ids.end();
    });
    session->setIdentityGuard(guard);
  }
  void TearDown() override {
    guard->stop();
    session->launcher().terminate();
  }
  ::testing::AssertionResult launched() {
    json result = testing::launchAllowingSlowStart(*session);
    if (result.value("status", "") == "launched") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the launch answered " << result.dump();
  }
  bool waitUntilStopped(std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      // The shutdown marks the browser stopped before it stops the guard.
      if (!session->isRunning() && !guard->isWatching()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  size_t posted() {
    std::lock_guard lock(notices->lock);
    return notices->posted.size();
  }

  testing::ScopedTempHome home;
  testing::LogCapture log;
  std::shared_ptr<platform::FakeNotifications> notices = std::make_shared<platform::FakeNotifications>();
  platform::ScopedBackend<platform::Notifications> installed{notices};
  std::optional<testing::HeadlessChromium> userChrome;
  std::shared_ptr<CDPBridge> session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  // A poll far beyond the test: the end of the watched process alone must act.
  std::shared_ptr<ChromeIdentityGuard> guard =
      std::make_shared<ChromeIdentityGuard>(session, ChromeIdentityGuard::Timing{60s, 100ms, 6});
};

TEST_F(ChromeIdentityGuardTest, TheUsersChromeQuittingStopsTheAutomationBrowserOnceAndALaunchArmsItAgain) {
  ASSERT_TRUE(launched());
  EXPECT_TRUE(guard->isWatching()) << "the launch armed the guard";
  EXPECT_FALSE(guard->check("periodic-poll")) << "the user's Chrome runs";

  ::kill(userChrome->pid(), SIGKILL);
  EXPECT_TRUE(waitUntilStopped(5s));
  EXPECT_EQ(occurrences(log.text(), kShutdownLine), 1u);
  EXPECT_TRUE(log.contains(kShutdownLine + "user-quit) \u2014 shutting down Vexa's CDP sidecar to prevent "
                                           "LaunchServices hijack"));
  ASSERT_EQ(posted(), 1u);
  EXPECT_EQ(notices->posted[0].title, "Vexa closed its Chrome session");
  EXPECT_EQ(notices->posted[0].subtitle, "Your Chrome quit while Vexa was driving one");
  EXPECT_EQ(notices->posted[0].identifier.rfind("vexa.chrome-guard.", 0), 0u);
  EXPECT_FALSE(guard->isWatching()) << "the shutdown stopped the guard";
  EXPECT_TRUE(guard->check("periodic-poll")) << "absent, with nothing left to stop";

  // Relaunched with the user's Chrome still gone: two checks at once stop it
  // once. The launch's own question would find the user's Chrome only if some
  // other Chromium of this user happened to run, so the test answers it.
  session->tabs().setUserChromeProbe([] { return true; });
  ASSERT_TRUE(launched());
  EXPECT_TRUE(guard->isWatching());
  std::thread other([&] { guard->check("periodic-poll"); });
  guard->check("periodic-poll");
  other.join();
  // The watcher sees the stand-in's end again and may be the one whose
  // shutdown is still under way.
  EXPECT_TRUE(waitUntilStopped(5s));
  EXPECT_EQ(occurrences(log.text(), kShutdownLine), 2u);
  EXPECT_EQ(posted(), 2u);
}

TEST_F(ChromeIdentityGuardTest, WithTheSettingOffNothingIsWatched) {
  base::UserDefaults::standard().set("vexa_require_user_chrome", false);
  ASSERT_TRUE(launched());
  EXPECT_FALSE(guard->isWatching());
  EXPECT_TRUE(log.contains("[chrome-guard] Not watching user-Chrome lifecycle (vexa_require_user_chrome is off)"));
  ::kill(userChrome->pid(), SIGKILL);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(session->isRunning());
  EXPECT_EQ(posted(), 0u);
}

TEST_F(ChromeIdentityGuardTest, StartTwiceWatchesOnceAndThePollAloneFindsTheUsersChromeGone) {
  guard->start();
  guard->start();
  EXPECT_TRUE(guard->isWatching());
  EXPECT_EQ(occurrences(log.text(), "[chrome-guard] Watching user-Chrome lifecycle (terminate event + 3s poll)"), 2u);
  guard->stop();
  EXPECT_FALSE(guard->isWatching());

  auto polling = std::make_shared<ChromeIdentityGuard>(session, ChromeIdentityGuard::Timing{200ms, 100ms, 6});
  pid_t user = userChrome->pid();
  polling->setWatchedProcesses([] { return std::vector<pid_t>{}; });
  polling->setUserChromeProbe([user] {
    auto ids = user_chrome::userChromeProcessIds(chrome_profile::profilesRoot());
    return std::find(ids.begin(), ids.end(), user) != ids.end();
  });
  session->setIdentityGuard(polling);
  ASSERT_TRUE(launched());
  ::kill(user, SIGKILL);
  EXPECT_TRUE(waitUntilStopped(5s));
  EXPECT_TRUE(log.contains(kShutdownLine + "periodic-poll)"));
  polling->stop();
}

}  // namespace
}  // namespace vexa
