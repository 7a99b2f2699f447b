/*
 * Builds PermissionRow and LaunchAtLoginRow as real widgets and checks what the user would see and
 * what a click does. The grant state and the presence of a button together decide whether the
 * status word or the button shows, which colours the ring takes and where the right-hand widget
 * ends. Clicks are sent through Qt, so they follow normal event propagation up to a parent. The
 * last test compares a column of rows in different states with a stored image.
 */
#include "onboarding/permission_row.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>

#include "base/test_paths.h"
#include "onboarding/onboarding_test_support.h"

namespace vexa {
namespace {

class PermissionRowTest : public testing::OnboardingTest {
 protected:
  // Asks about the widget relative to its parent, so the answer doesn't depend on the window being
  // on screen. Null counts as not shown, which covers the rows that have no button.
  static bool shown(QWidget* widget) { return widget && widget->isVisibleTo(widget->parentWidget()); }
  // Must be built just as StatusRing::setLook builds its fill, because the colours are compared
  // for exact equality.
  static QColor faintGreen() {
    QColor colour = VexaUI::success();
    colour.setAlphaF(0.25f);
    return colour;
  }
};

// Remembers the presses that reach it from its children.
class PressCounter : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST_F(PermissionRowTest, LooksByGrantAndButton) {
  struct Case {
    const char* name;
    bool button;
    bool granted;
    QString word;
    bool wordShown;
    bool buttonShown;
  };
  // The word and the button never show together: the button wins only while the row has one and
  // isn't granted.
  const Case cases[] = {
      {"pending, no button", false, false, "PENDING", true, false},
      {"pending, with a button", true, false, "PENDING", false, true},
      {"granted, no button", false, true, "GRANTED", true, false},
      {"granted, with a button", true, true, "GRANTED", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PermissionRow row("Accessibility", "Read and operate the controls of other applications.");
    row.resize(552, 66);
    row.show();
    if (c.button) row.setAction("Grant");
    row.setGranted(c.granted);
    EXPECT_EQ(row.granted(), c.granted);
    EXPECT_EQ(row.statusLabel()->text().text, c.word);
    EXPECT_EQ(row.statusLabel()->text().colour, c.granted ? VexaUI::success() : VexaUI::textTertiary());
    EXPECT_EQ(shown(row.statusLabel()), c.wordShown);
    EXPECT_EQ(shown(row.actionButton()), c.buttonShown);
    EXPECT_EQ(row.indicator()->stroke(), c.granted ? VexaUI::success() : VexaUI::textTertiary());
    EXPECT_EQ(row.indicator()->fill(), c.granted ? faintGreen() : QColor(Qt::transparent));
    QWidget* right = c.buttonShown ? static_cast<QWidget*>(row.actionButton()) : row.statusLabel();
    // QRect::right() is the last pixel inside, so adding 1 gives the true edge: 552 - 14 = 538 for
    // the button, 552 - 18 = 534 for the word.
    EXPECT_EQ(right->geometry().right() + 1, 552 - (c.buttonShown ? 14 : 18));
    // The description has to end at least 12 pixels before whichever widget stands on the right.
    EXPECT_LE(row.descLabel()->geometry().right() + 1 + 12, right->x());
  }
}

TEST_F(PermissionRowTest, StatusWordsAndOneRetitledButton) {
  PermissionRow row("Screen Recording", "Capture the screen for screenshots and recordings.");
  row.resize(552, 66);
  row.show();
  int actions = 0;
  row.setAction("Grant");
  // A QPointer turns null if the button is deleted, so a replacement created at the same address
  // can't pass for the old one.
  QPointer<VexaButton> button = row.actionButton();
  row.setAction("Open Settings");
  EXPECT_EQ(row.actionButton(), button.data());
  int buttons = 0;
  // Counts through the whole widget tree, so a second button would be found even if actionButton()
  // didn't return it.
  for (auto* child : row.findChildren<QWidget*>()) buttons += dynamic_cast<VexaButton*>(child) != nullptr;
  EXPECT_EQ(buttons, 1);
  EXPECT_EQ(row.actionButton()->title(), "Open Settings");
  // This press comes before onAction is set: it must do no harm, and the count of 1 below belongs
  // to the second press alone.
  press(row.actionButton());
  row.onAction = [&] { ++actions; };
  press(row.actionButton());
  EXPECT_EQ(actions, 1);

  // The row was never granted, so passing false changes only the word, not the ring.
  row.setStatus(false, "Checking", VexaUI::warning());
  EXPECT_TRUE(screens::runningAnimations(row).empty()) << "the same grant does not animate the ring";
  EXPECT_EQ(row.statusLabel()->text().text, "CHECKING");
  EXPECT_FALSE(shown(row.statusLabel())) << "a row with a button shows no word until granted";
  row.setStatus(true, "Granted", VexaUI::success());
  // One animation is for the stroke and one for the fill, which setLook starts with the same
  // duration.
  EXPECT_EQ(screens::runningAnimations(*row.indicator()), (std::vector<int>{200, 200}));
  // The ring has to be at rest here, or the emptiness check below would find the animations of the
  // previous call.
  screens::settle(row);
  row.setStatus(true, "Allowed", VexaUI::success());
  EXPECT_TRUE(screens::runningAnimations(row).empty());
  EXPECT_EQ(row.statusLabel()->text().text, "ALLOWED");
  EXPECT_TRUE(shown(row.statusLabel()));
}

TEST_F(PermissionRowTest, TapMakesTheWholeCardClickable) {
  PressCounter parent;
  auto* layout = new QVBoxLayout(&parent);
  auto* row = new PermissionRow("Screen Recording", "Needed for backgrounds.");
  layout->addWidget(row);
  parent.resize(552, 90);
  parent.show();

  // Qt sets this attribute when a widget is given a cursor of its own, so it tells whether the row
  // looks clickable.
  EXPECT_FALSE(row->testAttribute(Qt::WA_SetCursor));
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(200, 30));
  EXPECT_EQ(parent.presses, 1) << "without onTap the press goes on to the view behind";

  int taps = 0;
  row->setOnTap([&] { ++taps; });
  EXPECT_EQ(row->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(200, 30));
  EXPECT_EQ(taps, 1);
  // Still 1 from the first click: once a tap handler is set, the row keeps the press to itself.
  EXPECT_EQ(parent.presses, 1);

  row->setOnTap(nullptr);
  EXPECT_FALSE(row->testAttribute(Qt::WA_SetCursor));
}

TEST_F(PermissionRowTest, LaunchRowCallsOnToggleOnlyForAFlip) {
  LaunchAtLoginRow row("Launch at login", "Start Vexa when you log in.");
  row.resize(552, 66);
  row.show();
  std::vector<bool> toggles;
  row.onToggle = [&](bool on) { toggles.push_back(on); };

  // Changes made through setOn must stay silent. PermissionsStep calls it on every refresh, and a
  // reported change would run launchToggled each time.
  row.setOn(true);
  EXPECT_TRUE(row.toggle()->isOn());
  EXPECT_EQ(row.indicator()->stroke(), VexaUI::success());
  row.setOn(false);
  EXPECT_EQ(row.indicator()->fill(), QColor(Qt::transparent));
  EXPECT_TRUE(toggles.empty());

  QTest::mouseClick(row.toggle(), Qt::LeftButton);
  EXPECT_EQ(toggles, std::vector<bool>{true});
  EXPECT_TRUE(row.toggle()->isOn());
  EXPECT_EQ(row.indicator()->stroke(), VexaUI::success());
  QTest::mouseClick(row.toggle(), Qt::LeftButton);
  EXPECT_EQ(toggles, (std::vector<bool>{true, false}));
  EXPECT_EQ(row.toggle()->geometry().right() + 1, 552 - 18);
}

TEST_F(PermissionRowTest, RowsMatchTheirReference) {
  auto* column = new QWidget;
  column->setFixedWidth(552);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* pending = new PermissionRow("Accessibility", "Read and operate the controls of other applications.");
  pending->setAction("Grant");
  auto* granted = new PermissionRow("Automation", "Send commands to System Events and the browsers.");
  granted->setAction("Grant");
  granted->setGranted(true);
  auto* clickable = new PermissionRow("Screen Recording",
                                      "Click to open the settings where screen capture is allowed for Vexa and its "
                                      "recordings, its screenshots and its text recognition.");
  clickable->setOnTap([] {});
  auto* on = new LaunchAtLoginRow("Launch at login", "Start Vexa when you log in, so agents always find it.");
  on->setOn(true);
  // Left untouched, so the image also holds the switch in its initial state next to the one turned
  // on.
  auto* off = new LaunchAtLoginRow("Launch at login", "Start Vexa when you log in, so agents always find it.");
  for (QWidget* row : std::initializer_list<QWidget*>{pending, granted, clickable, on, off}) layout->addWidget(row);
  auto window = screens::onBackground(column, 24);
  EXPECT_TRUE(screens::matchesReference(*window, "onboarding-rows", vexa::testing::testDataDir() + "/screens"));
}

}  // namespace
}  // namespace vexa
