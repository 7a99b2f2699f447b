#include "app/tray_status_item.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSet>
#include <cstdlib>


namespace vexa {
namespace {

QApplication& offscreenApplication() {
  static int argc = 1;
  static char name[] = "tray_status_item_test";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static auto* application = new QApplication(argc, argv);
  return *application;
}

int distinctColours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
  return colours.size();
}

TEST(TrayStatusItemTest, TheMenuRendersOffscreenWithItsItems) {
  offscreenApplication();
  std::vector<std::string> performed;
  auto menu = TrayStatusItem::buildMenu(buildStatusMenu({"1.2", "57"}, true, false),
                                        [&](const std::string& action) { performed.push_back(action); });
  menu->adjustSize();
  QImage shot = menu->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(shot.width(), 100);
  EXPECT_GT(shot.height(), 100);
  EXPECT_GT(distinctColours(shot), 4) << "the menu rendered blank";

  auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 10);
  EXPECT_EQ(actions[0]->text().toStdString(), "Vexa 1.2 (57)");
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_TRUE(actions[3]->isChecked());
  EXPECT_EQ(actions[9]->shortcut(), QKeySequence("Ctrl+Q"));
  actions[2]->trigger();
  actions[9]->trigger();
  EXPECT_EQ(performed, (std::vector<std::string>{"showSettings", "terminate:"}));
}

TEST(TrayStatusItemTest, TheTitleIsDrawnIntoTheIcon) {
  offscreenApplication();
  for (const char* title : {"\u25C6", "\u25CF \u25C6 \u26A0"}) {
    QImage icon = TrayStatusItem::drawTitle(title);
    EXPECT_GT(distinctColours(icon), 2) << title;
  }
}

}  // namespace
}  // namespace vexa
