// The native start's Chrome case: Chrome named as an application is the web
// router's automation Chrome, once the accessibility service has answered as
// it does for every native start; the native session is left alone.
#include <gtest/gtest.h>

#include "ax/session_manager.h"
#include "base/test_support.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"
#include "tools/dispatch.h"
#include "tools/router_session.h"
#include "tools/tool_services_test_support.h"

namespace vexa::tools {
namespace {

// Goes through dispatch and the shared handlers, so the answer alone shows which step replied. The
// web router's complaint about a missing tab or address proves that the call got there, because
// sessionStartInternal passes it the browser and nothing else.
TEST(SessionStartTest, ChromeNamedAsAnApplicationGoesToTheWebRouter) {
  vexa::testing::ScopedTempHome home;
  auto accessibility = std::make_shared<platform::fake::FakeAccessibility>();
  platform::ScopedBackend<platform::Accessibility> accessibilityBackend(accessibility);
  auto workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::Workspace> workspaceBackend(workspace);
  // Gives the native route a running Chrome to attach to, so a call that wrongly went there would
  // not answer with the web router's error.
  workspace->addRunning({88, "Google Chrome", "google-chrome", platform::ActivationPolicy::regular, {}});
  RouterSession session;
  DispatchContext router{nullptr, session};

  const json webStart = {{"error",
                          "web start: pass `target_id` (call `web { action: \"tabs\" }` to pick one) or `url` to "
                          "open/pin a tab."}};
  const json denied = {{"error", "Accessibility permission denied"}, {"hint", "fake backend"}};
  const json busy = {{"error", "The accessibility service is busy: it did not answer within 10 s"},
                     {"hint", "Nothing was refused: the desktop is too busy to answer now. Try again in a moment."}};
  struct Case {
    const char* name;
    json arguments;
    bool trusted;
    bool busy;
    json expected;
  };
  // The last two rows name Chrome as well, yet expect the accessibility answer: the refusal must
  // come before the web start.
  const Case cases[] = {
      {"by name", {{"app_name", "Google Chrome"}}, true, false, webStart},
      {"by id", {{"bundle_id", "com.google.Chrome"}}, true, false, webStart},
      {"Chromium, not activated", {{"app_name", "chromium"}, {"activate", false}}, true, false, webStart},
      {"accessibility refused", {{"app_name", "Google Chrome"}}, false, false, denied},
      {"accessibility busy", {{"bundle_id", "google-chrome"}}, true, true, busy},
  };
  for (const auto& c : cases) {
    // The fake is shared by the rows, so both switches are set for each of them.
    accessibility->setTrusted(c.trusted);
    accessibility->setBusy(c.busy);
    EXPECT_EQ(dispatch("session_start", c.arguments, router, sharedHandlers()), c.expected) << c.name;
  }
  // Undoes the busy row; otherwise the native start below could be refused before it looks for the
  // application.
  accessibility->setTrusted(true);
  accessibility->setBusy(false);
  auto native = dispatch("session_start", {{"app_name", "Nope"}}, router, sharedHandlers());
  // rfind with position 0 makes this a prefix test, which leaves the rest of the message open.
  EXPECT_EQ(native.value("error", "").rfind("app not found and could not auto-launch 'Nope'", 0), 0u) << native;

  // None of the starts above, web or native, may leave an application attached.
  EXPECT_FALSE(SessionManager::shared().targetAppSnapshot().has_value());
  EXPECT_TRUE(SessionManager::shared().activeSurfaces().empty());
}

}  // namespace
}  // namespace vexa::tools
