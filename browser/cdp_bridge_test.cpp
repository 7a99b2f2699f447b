/*
 * Checks how sessions are handed out, looked up and reset, and when one counts as connected to its
 * tab. The registry and the shared session live for the whole process, so what one case leaves in
 * them is there for the next, and the port numbers expected below depend on that order. The last
 * case drives a real headless Chromium, while the hint lookup uses a fake workspace in place of
 * the real list of running applications.
 */
#include "browser/cdp_bridge.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/test_support.h"
#include "browser/cdp_registry.h"
#include "browser/testing/headless_chromium.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

TEST(CDPRegistry, HandsOutElectronPortsOnceEach) {
  auto& registry = CDPRegistry::shared();
  auto slack = registry.bridgeFor("com.tinyspeck.slackmacgap");
  auto code = registry.bridgeFor("com.microsoft.VSCode");
  // Ports count up from the one after kChromePort in the order of first requests, so this holds
  // only if nothing earlier in the process has asked the registry for an Electron session.
  EXPECT_EQ(slack->defaultPort, 9223);
  EXPECT_EQ(code->defaultPort, 9224);
  EXPECT_EQ(registry.bridgeFor("com.tinyspeck.slackmacgap"), slack);
  EXPECT_EQ(slack->role.electronBundleID, "com.tinyspeck.slackmacgap");

  registry.setActive("com.microsoft.VSCode");
  EXPECT_EQ(registry.activeBridge(), code);
  EXPECT_EQ(CDPBridge::current(), code);
  registry.remove("com.microsoft.VSCode");
  EXPECT_EQ(registry.activeBridge(), nullptr) << "removing the active application clears it";
  EXPECT_EQ(CDPBridge::current(), CDPBridge::shared());
  registry.remove("com.tinyspeck.slackmacgap");
  EXPECT_TRUE(registry.bundleIDs().empty());
  // Both applications are gone from the registry by now, yet 9223 is not given out again: the
  // third session made takes 9225. It stays registered for the cases that follow.
  EXPECT_EQ(registry.bridgeFor("com.tinyspeck.slackmacgap")->defaultPort, 9225) << "ports are never reused";
}

TEST(CDPBridge, TheSharedSessionStartsNothing) {
  auto shared = CDPBridge::shared();
  EXPECT_EQ(CDPBridge::shared(), shared);
  EXPECT_TRUE(shared->role.isChrome());
  EXPECT_EQ(shared->defaultPort, 9222);
  // The default port is fixed at construction; 0 here means that no port is in use yet.
  EXPECT_EQ(shared->port(), 0);
  EXPECT_FALSE(shared->isRunning());
  EXPECT_FALSE(shared->tabs().isConnected());
  EXPECT_EQ(shared->withState([](CDPBridge::State& s) { return s.client; }), nullptr);
  EXPECT_EQ(AgentWorld::worldName(), "vexa");
}

TEST(CDPBridge, ResettingThePageForgetsItsAddressTitleAndScan) {
  auto session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  // The scan lives in the scans' own state and the address and title in the session's, so both are
  // filled first to show that one reset reaches both.
  session->pageScans().withState([](PageScans::State& s) {
    s.elements = {json{{"id", 1}}};
    s.toolMap["click"] = {};
    s.poolFingerprint = "x";
  });
  session->withState([](CDPBridge::State& s) { s.pageUrl = s.pageTitle = "x"; });
  session->resetPageState();
  session->pageScans().withState([](PageScans::State& s) {
    EXPECT_TRUE(s.elements.empty() && s.containers.empty() && s.toolMap.empty());
    EXPECT_EQ(s.poolFingerprint, "");
  });
  session->withState([](CDPBridge::State& s) { EXPECT_EQ(s.pageUrl + s.pageTitle, ""); });
}

TEST(CDPBridge, FindsTheSessionAnAppHintNames) {
  auto workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::Workspace> installed(workspace);
  // Only the localized name contains "desk", so that hint below can find the session by no other
  // text set up here.
  workspace->addRunning({.processIdentifier = 4242,
                         .localizedName = "Slack Desktop",
                         .bundleIdentifier = "com.tinyspeck.slackmacgap"});
  auto slack = CDPRegistry::shared().bridgeFor("com.tinyspeck.slackmacgap");
  auto code = CDPRegistry::shared().bridgeFor("com.microsoft.VSCode");
  // The capital in the host lets the lower-case hint "example" show that addresses are matched
  // without regard to case.
  CDPBridge::shared()->withState([](CDPBridge::State& s) { s.pageUrl = "https://Example.org/inbox"; });
  code->withState([](CDPBridge::State& s) { s.pageUrl = "http://localhost:5173/editor"; });

  // Blank hints must name no session at all, not fall back to the shared one. The others match by
  // browser name, bundle id, application name or part of the page address, whatever their case or
  // surrounding spaces.
  struct Case {
    const char* hint;
    std::shared_ptr<CDPBridge> expected;
  } cases[] = {
      {" Chrome ", CDPBridge::shared()},
      {"", nullptr},
      {"  \t", nullptr},
      {"COM.MICROSOFT.vscode", code},
      {"slack", slack},
      {"desk", slack},
      {"example", CDPBridge::shared()},
      {"5173", code},
      {"nowhere", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(CDPBridge::forApp(c.hint), c.expected) << "hint '" << c.hint << "'";
}

TEST(CDPBridge, IsConnectedOnlyWhileTheTabIsListed) {
  auto browser = testing::HeadlessChromium::start();
  ASSERT_TRUE(browser) << browser.error();
  CDPBridge session(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  // Adoption gives the session the port and process id of a browser it did not start, without a
  // launch.
  session.launcher().adoptReattached(browser->port(), browser->pid());

  // The tab is opened and closed over a separate browser-level connection, so its closing does not
  // pass through the session's own client.
  CDPClient control;
  ASSERT_TRUE(control.connect(browser->browserWebSocketURL()));
  json created = control.send("Target.createTarget", json{{"url", "about:blank"}});
  std::string targetId = created.value("targetId", "");
  ASSERT_FALSE(targetId.empty()) << created;
  std::string url;
  for (const auto& target : CDPClient::fetchTargets(browser->port()))
    if (target.value("id", "") == targetId) url = target.value("webSocketDebuggerUrl", "");
  auto client = std::make_shared<CDPClient>();
  ASSERT_TRUE(client->connect(url));
  session.withState([&](CDPBridge::State& s) { s.client = client; });
  EXPECT_FALSE(session.tabs().isConnected()) << "no current tab yet";
  session.withState([&](CDPBridge::State& s) { s.currentTargetId = targetId; });
  EXPECT_TRUE(session.tabs().isConnected());

  control.send("Target.closeTarget", json{{"targetId", targetId}});
  // The tab may stay listed for a moment after the close command, so the list is polled up to 50
  // times, 50 ms apart, about 2.5 s of waiting, before the final check.
  bool listed = true;
  for (int i = 0; i < 50 && listed; ++i) {
    listed = TabNavigation::targetExists(targetId, browser->port());
    if (listed) std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(session.tabs().isConnected());
}

}  // namespace
}  // namespace vexa
