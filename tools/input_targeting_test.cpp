#include "tools/input_targeting.h"

#include <gtest/gtest.h>

#include "ax/session_manager.h"
#include "ax/session_hooks.h"
#include "base/test_support.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"

namespace vexa::tools {
namespace {

TEST(InputTargetingTest, CachedFindMatchTriesEqualThenContainsThenContained) {
  struct Case {
    const char* query;
    std::vector<FindHit> hits;
    std::optional<std::string> matched;
  };
  const Case cases[] = {
      {"Sign", {{"Design", 1, 1}, {"Sign in", 2, 2}}, "Design"},
      {"sign in", {{"Design", 1, 1}, {"SIGN IN", 2, 2}}, "SIGN IN"},
      {"Submit order", {{"x", 1, 1}, {"Order", 2, 2}}, "Order"},
      {"Submit x", {{"x", 1, 1}}, std::nullopt},
      {"Nothing", {}, std::nullopt},
  };
  for (auto& c : cases) {
    auto hit = cachedFindMatch(c.query, c.hits);
    EXPECT_EQ(hit ? std::optional<std::string>(hit->text) : std::nullopt, c.matched) << c.query;
  }
}

TEST(InputTargetingTest, WaitToolCandidate) {
  std::vector<std::string> step = {"open_menu"};
  EXPECT_EQ(waitToolCandidate(step, {"open_menu", "toggle_dark", "fill_email", "click_go"}), "fill_email");
  EXPECT_EQ(waitToolCandidate(step, {"open_menu", "toggle_dark"}), "toggle_dark");
  EXPECT_EQ(waitToolCandidate(step, step), std::nullopt);
}

TEST(InputTargetingTest, WindowTargetAndContentBrowser) {
  vexa::testing::ScopedTempHome home;  // ending a session ends its flow in the store
  auto workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::Workspace> installed(workspace);
  workspace->addRunning({77, "Safari", "com.apple.Safari", platform::ActivationPolicy::regular, {}});
  auto& session = SessionManager::shared();
  session.endSession(std::nullopt, std::nullopt);

  EXPECT_EQ(windowTargetPID(session), std::nullopt);
  EXPECT_EQ(contentBrowser("auto", session), "safari");  // nothing in use, no Chrome running

  auto& hooks = browserSurfaceHooks();
  hooks.chromeIsConnected = [] { return true; };
  hooks.chromePid = [] { return std::optional<pid_t>(55); };
  EXPECT_EQ(windowTargetPID(session), 55);
  EXPECT_EQ(contentBrowser("Chrome", session), "chrome");

  hooks.chromePid = [] { return std::optional<pid_t>(); };
  session.markSafariSurface("https://example.com/");
  EXPECT_EQ(windowTargetPID(session), 77);  // a Chrome without a process falls through to Safari
  EXPECT_EQ(contentBrowser("auto", session), "safari");  // both in use: the one marked last
  EXPECT_EQ(contentBrowser("chrome", session), "chrome");

  platform::ScopedBackend<platform::Accessibility> accessibility(std::make_shared<platform::fake::FakeAccessibility>());
  workspace->addRunning({99, "Editor", {}, platform::ActivationPolicy::regular, {}});
  session.startSession("Editor", std::nullopt, false);
  EXPECT_EQ(windowTargetPID(session), 99);
  session.endSession(std::nullopt, std::nullopt);
  browserSurfaceHooks() = {};
}

}  // namespace
}  // namespace vexa::tools
