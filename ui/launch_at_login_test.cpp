#include "ui/launch_at_login.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/test_support.h"
#include "base/user_defaults.h"
#include "platform/fake/fake_login_items.h"
#include "platform/platform.h"

namespace vexa {
namespace {

TEST(LaunchAtLoginTest, AsksOnceAndOpensTheSystemListWhenNeeded) {
  struct Case {
    const char* name;
    bool answer, failSet, approval;
    bool enabled;
    int settingsOpened;
  };
  const std::vector<Case> cases = {
      {"not now", false, false, false, false, 0},
      {"start at login", true, false, false, true, 0},
      {"start at login, approval pending", true, false, true, true, 1},
      {"start at login, refused", true, true, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTempHome home;
    Log::setLogFilePathForTesting((home.path() / "vexa.log").string());
    auto items = std::make_shared<platform::FakeLoginItems>();
    items->failSet = c.failSet;
    items->approvalNeeded = c.approval;
    platform::ScopedBackend<platform::LoginItems> backend(items);
    int asked = 0;
    auto ask = [&] {
      ++asked;
      return c.answer;
    };
    LaunchAtLogin::promptIfNeeded(ask);
    LaunchAtLogin::promptIfNeeded(ask);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(items->enabled, c.enabled);
    EXPECT_EQ(items->settingsOpened, c.settingsOpened);
    EXPECT_TRUE(base::UserDefaults::standard().boolean("vexa_launch_at_login_prompted"));
    Log::setLogFilePathForTesting("");
  }
}

TEST(LaunchAtLoginTest, ToggleOpensTheSystemListOnlyWhenTurningOnNeedsApproval) {
  struct Case {
    const char* name;
    bool enabled, approval;
    int settingsOpened;
  };
  const std::vector<Case> cases = {
      {"on without approval", false, false, 0},
      {"on, approval pending", false, true, 1},
      {"off, approval pending", true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto items = std::make_shared<platform::FakeLoginItems>();
    items->enabled = c.enabled;
    items->approvalNeeded = c.approval;
    platform::ScopedBackend<platform::LoginItems> backend(items);
    LaunchAtLogin::toggle();
    EXPECT_EQ(items->enabled, !c.enabled);
    EXPECT_EQ(items->settingsOpened, c.settingsOpened);
  }
}

}  // namespace
}  // namespace vexa
