/*
 * Checks the targeting functions against fixed lists and against a session built on fakes. The
 * session test is one running story: each block changes the state left by the one before, going
 * from nothing in use to Chrome, then Safari, then an attached app. Its blocks therefore cannot be
 * reordered or run alone.
 */
#include "tools/input_targeting.h"

#include <gtest/gtest.h>

#include "ax/session_manager.h"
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
  // In the first row "design" contains "sign" and stands before "Sign in", so list order settles
  // it. In the fourth the query does contain "x", but one character is too short for the last
  // pass.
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
  // "fill_email" wins over "click_go" by standing earlier, and over the still earlier
  // "toggle_dark" by its prefix.
  EXPECT_EQ(waitToolCandidate(step, {"open_menu", "toggle_dark", "fill_email", "click_go"}), "fill_email");
  EXPECT_EQ(waitToolCandidate(step, {"open_menu", "toggle_dark"}), "toggle_dark");
  EXPECT_EQ(waitToolCandidate(step, step), std::nullopt);
}

// The automation Chrome as a test sets it; no Electron session.
struct ChromeAlone final : BrowserSurfaces {
  bool connected = false;
  std::optional<pid_t> pid;
  json attachElectron(const std::string&, const std::optional<std::string>&) override { return json::object(); }
  void detachElectron(const std::string&) override {}
  std::vector<std::string> electronBundleIds() override { return {}; }
  // Running and connected share one flag, so a Chrome that runs unconnected is not modelled here.
  bool chromeIsRunning() override { return connected; }
  bool chromeIsConnected() override { return connected; }
  std::string chromePageUrl() override { return ""; }
  std::optional<pid_t> chromePid() override { return pid; }
  void chromeDisconnect() override {}
};

TEST(InputTargetingTest, WindowTargetAndContentBrowser) {
  vexa::testing::ScopedTempHome home;
  auto workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::Workspace> installed(workspace);
  workspace->addRunning({77, "Safari", "com.apple.Safari", platform::ActivationPolicy::regular, {}});
  SessionManager session;
  ChromeAlone chrome;
  session.reachBrowsersThrough(chrome);

  // Safari already runs as 77, but without a tab URL in the session it is no target.
  EXPECT_EQ(windowTargetPID(session), std::nullopt);
  EXPECT_EQ(contentBrowser("auto", session), "safari");  // nothing in use, no Chrome running

  chrome.connected = true;
  chrome.pid = 55;
  EXPECT_EQ(windowTargetPID(session), 55);
  // The capital letter keeps this from being an explicit choice; the answer comes from the
  // connected Chrome.
  EXPECT_EQ(contentBrowser("Chrome", session), "chrome");

  // Only the process goes; Chrome stays connected, which is what makes both browsers count as in
  // use below.
  chrome.pid.reset();
  session.markSafariSurface("https://example.com/");
  EXPECT_EQ(windowTargetPID(session), 77);  // a Chrome without a process falls through to Safari
  EXPECT_EQ(contentBrowser("auto", session), "safari");  // both in use: the one marked last
  EXPECT_EQ(contentBrowser("chrome", session), "chrome");

  platform::ScopedBackend<platform::Accessibility> accessibility(std::make_shared<platform::fake::FakeAccessibility>());
  workspace->addRunning({99, "Editor", {}, platform::ActivationPolicy::regular, {}});
  session.startSession("Editor", std::nullopt, false);
  // Both browsers are still in use, so this shows that the attached app comes before them.
  EXPECT_EQ(windowTargetPID(session), 99);
  session.endSession(std::nullopt, std::nullopt);
}

}  // namespace
}  // namespace vexa::tools
