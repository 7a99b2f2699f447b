/*
 * Checks the tray's menu and icon without a tray, by comparing offscreen renderings with reference
 * images and by triggering menu actions directly.
 */
#include "app/tray_status_item.h"

#include <gtest/gtest.h>

#include "base/test_paths.h"
#include "tests/support/screenshot_harness.h"

namespace vexa {
namespace {

using screens::offscreenApplication;

const std::string kScreens = vexa::testing::testDataDir() + "/screens";

TEST(TrayStatusItemTest, TheMenuRendersOffscreenWithItsItems) {
  // Qt needs an application object before the first widget or font is made.
  offscreenApplication();
  std::vector<std::string> performed;
  auto menu = TrayStatusItem::buildMenu(buildStatusMenu({"1.2", "57"}, true, false),
                                        [&](const std::string& action) { performed.push_back(action); });
  // The menu is never popped up, so it has to be given its size before it is rendered.
  menu->adjustSize();
  EXPECT_TRUE(screens::matchesReference(*menu, "tray-menu", kScreens));

  auto actions = menu->actions();
  // Separators count as actions too, so the indices below include them.
  ASSERT_EQ(actions.size(), 10);
  EXPECT_EQ(actions[0]->text().toStdString(), "Vexa 1.2 (57)");
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_TRUE(actions[3]->isChecked());
  EXPECT_EQ(actions[9]->shortcut(), QKeySequence("Ctrl+Q"));
  // Triggering calls the callback at once, with no event loop, so the names are recorded in this
  // order.
  actions[2]->trigger();
  actions[9]->trigger();
  EXPECT_EQ(performed, (std::vector<std::string>{"showSettings", "terminate:"}));
}

TEST(TrayStatusItemTest, TheTitleIsDrawnIntoTheIcon) {
  // All are drawn at the default size of 44, so they cover both the single-glyph size and the
  // smaller ones for longer titles.
  offscreenApplication();
  // The four titles: idle, recording, the gate waiting, both.
  for (auto [title, reference] : {std::pair{"\u25C6", "tray-title-glyph"}, std::pair{"\u25CF \u25C6", "tray-title-recording"},
                                  std::pair{"\u25C6 \u26A0", "tray-title-gate"},
                                  std::pair{"\u25CF \u25C6 \u26A0", "tray-title-marks"}})
    EXPECT_TRUE(screens::matchesReference(TrayStatusItem::drawTitle(title), reference, kScreens)) << reference;
}

}  // namespace
}  // namespace vexa
