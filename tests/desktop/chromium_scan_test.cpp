// Chromium on a private desktop: its page is a web area whose content the
// scan walks after the browser's own controls.
#include "base/test_paths.h"
#include "platform/linux/atspi_accessibility.h"
#include "tests/desktop/desktop_fixture.h"

namespace vexa::testing {
namespace {

using platform::AXError;

class ChromiumTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    launched(desktop_->launchChromium("file://" + vexa::testing::testDataDir() + "/page.html"));
  }

  // The page's tree and the window's title arrive some time after the
  // browser window.
  ScanResult scanOnceLoaded() {
    return scanWhen(pid(), [](const ScanResult& scan) {
      return tool(scan, "click_contact") != nullptr && scan.windowTitle == "Fixture Page - Chromium";
    });
  }
};

TEST_F(ChromiumTest, PageIsAWebAreaWhoseLinksAndButtonsAreScanned) {
  auto result = scanOnceLoaded();
  EXPECT_EQ(result.windowTitle, "Fixture Page - Chromium");
  EXPECT_NE(result.hierarchySummary.find("WebArea > WebArea 'Fixture Page'"), std::string::npos) << result.hierarchySummary;

  struct Row {
    const char* tool;
    const char* role;
    const char* container;
  };
  const Row page[] = {
      {"click_home", "AXLink", "primary"},          {"click_docs", "AXLink", "primary"},
      {"click_about", "AXLink", "primary"},         {"fill_user", "AXTextField", "sign_in"},
      {"fill_secret", "AXTextField", "sign_in"},    {"toggle_remember_me", "AXCheckBox", "sign_in"},
      {"click_sign_in", "AXButton", "sign_in"},     {"click_load_more", "AXButton", "main"},
      {"click_contact", "AXLink", "footer"},
  };
  for (const auto& row : page) {
    SCOPED_TRACE(row.tool);
    const AXElement* e = tool(result, row.tool);
    ASSERT_NE(e, nullptr) << report(result).dump(2);
    EXPECT_EQ(e->role, row.role);
    EXPECT_EQ(e->containerId.value_or(""), row.container);
  }
  // The text inside a link is not a second tool for the same link.
  EXPECT_EQ(tool(result, "click_home_2"), nullptr);
  // The browser's own controls come first, outside any page container.
  EXPECT_NE(tool(result, "click_reload"), nullptr);

  std::map<std::string, std::string> kinds;
  for (const auto& c : result.containers) kinds[c.id] = c.role;
  EXPECT_EQ(kinds["primary"], "navigation");
  EXPECT_EQ(kinds["sign_in"], "form");
  EXPECT_EQ(kinds["main"], "main");
  EXPECT_EQ(kinds["footer"], "footer");

  EXPECT_EQ(tool(result, "fill_secret")->value, std::nullopt);
  EXPECT_EQ(report(result).dump().find("hunter2"), std::string::npos);
}

// The page is not in Chromium's own cache, so the bulk read takes it from
// the Collection interface's queries: the scan must not change for it.
TEST_F(ChromiumTest, ReadingInBulkFindsWhatReadingEachNodeFinds) {
  using platform::atspi::AtspiAccessibility;
  scanOnceLoaded();
  auto reportWith = [&](AtspiAccessibility::ScanReads reads) {
    platform::ScopedBackend<platform::Accessibility> backend(std::make_shared<AtspiAccessibility>(reads));
    return report(scan());
  };
  // Chromium adds a tab's memory use to its name a while after loading: a
  // difference is looked at again with two fresh scans.
  json bulk, perNode;
  for (int attempt = 0; attempt < 2 && (attempt == 0 || bulk != perNode); ++attempt) {
    bulk = reportWith(AtspiAccessibility::ScanReads::bulk);
    perNode = reportWith(AtspiAccessibility::ScanReads::perNode);
  }
  EXPECT_NE(bulk.dump().find("fill_secret"), std::string::npos) << bulk.dump(2);
  EXPECT_EQ(bulk, perNode);
}

TEST_F(ChromiumTest, PressingAPageButtonRunsItsHandler) {
  auto result = scanOnceLoaded();
  const AXElement* signIn = tool(result, "click_sign_in");
  ASSERT_NE(signIn, nullptr) << report(result).dump(2);
  ASSERT_EQ(signIn->elementRef->performAction("AXPress"), AXError::success);
  EXPECT_TRUE(eventually([&] { return dumpTree(waitForWindow(pid())).find("'Signed in'") != std::string::npos; }));
}

}  // namespace
}  // namespace vexa::testing
