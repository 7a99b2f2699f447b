#include "ax/ax_scanner.h"

#include <gtest/gtest.h>

#include "ax/ax_test_support.h"

namespace vexa {
namespace {

using platform::fake::FakeAccessibility;
using testing::FakeTree;

std::vector<std::string> toolNames(const ScanResult& scan) {
  std::vector<std::string> names;
  for (auto& e : scan.elements) names.push_back(e.toolName);
  return names;
}

TEST(AXScannerTest, ScansAWindowWithoutEverReadingAPasswordField) {
  FakeTree tree(FakeAccessibility::fromFixture(VEXA_TEST_DATA_DIR "/sign_in_window.json"));
  auto scan = AXScanner(101).scan();

  EXPECT_EQ(scan.windowTitle, "Sign In");
  EXPECT_EQ(scan.focusedElement, "AXTextField: User");
  EXPECT_EQ(toolNames(scan), (std::vector<std::string>{"click_back", "click_help", "fill_user", "fill_password",
                                                        "toggle_remember_me", "click_sign_in"}));
  EXPECT_FALSE(scan.elements[1].enabled);
  EXPECT_EQ(scan.elements[3].value, std::nullopt);
  EXPECT_EQ(scan.elements[3].description, "Fill 'Password' text field. Current value: ''");
  EXPECT_EQ(tree.fake->count("password", "read AXValue"), 0);
  EXPECT_EQ(scan.hierarchySummary, "Window 'Sign In' > Toolbar 'Main Toolbar'");
  ASSERT_EQ(scan.containers.size(), 2u);
  EXPECT_EQ(scan.containers[0].id, "main_toolbar");
  EXPECT_EQ(scan.containers[0].description, "Main Toolbar: Back, Help");
  EXPECT_EQ(scan.containers[1].id, "sign_in");
  EXPECT_EQ(scan.containers[1].toolCount, 4);
}

}  // namespace
}  // namespace vexa
