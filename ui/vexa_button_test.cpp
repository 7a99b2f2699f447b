/*
 * Drives real buttons with synthetic enter, leave and mouse events and checks the clicks, looks,
 * sizes and accessibility that result. Click and look rules are tables of steps played by run() on
 * a fresh button per case. Colours are compared through fill() and borderColour(), which give the
 * value being settled to, so the tests need not wait for an animation. Work posted by an
 * accessibility press runs when a test drains the main queue.
 */
#include "ui/vexa_button.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QTest>
#include <cmath>

#include "base/main_queue.h"
#include "base/test_paths.h"
#include "tests/support/screenshot_harness.h"
#include "ui/vexa_design.h"

namespace vexa {
namespace {

using Style = VexaButton::Style;

// Sent straight to the widget and handled before the call returns, so neither a real pointer nor
// an event loop is needed.
void enter(QWidget& widget) {
  QEnterEvent event(QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)), widget.mapToGlobal(QPointF(5, 5)));
  QCoreApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(&widget, &event);
}

// Inside the buttons of this file, which are at least 32 high and wider than their 36 of title
// insets.
const QPoint kInside(10, 10);
// Left of the widget at a height within it, so x alone puts the point outside.
const QPoint kOutside(-20, 10);

enum class Step { enter, leave, pressInside, releaseInside, releaseOutside, disable };

// Plays the steps in order and adds none of its own: releaseOutside, for instance, sends no leave
// first, so a case must list the leave if it wants one.
void run(VexaButton& button, const std::vector<Step>& steps) {
  for (Step step : steps) {
    switch (step) {
      case Step::enter: enter(button); break;
      case Step::leave: leave(button); break;
      case Step::pressInside: QTest::mousePress(&button, Qt::LeftButton, {}, kInside); break;
      case Step::releaseInside: QTest::mouseRelease(&button, Qt::LeftButton, {}, kInside); break;
      case Step::releaseOutside: QTest::mouseRelease(&button, Qt::LeftButton, {}, kOutside); break;
      case Step::disable: button.setButtonEnabled(false); break;
    }
  }
}

struct ClickCase {
  const char* name;
  std::vector<Step> steps;
  int clicks;
};

TEST(VexaButtonTest, OnlyAPressAndAReleaseInsideClick) {
  screens::offscreenApplication();
  using enum Step;
  // The cases separate the conditions for a click. Without a leave, pressed_ is still set at an
  // outside release and the position check refuses it; after a leave, pressed_ is already false,
  // so even a release back inside does nothing. Disabling after the press leaves pressed_ set, and
  // the release then clears it but stops at the enabled check.
  const ClickCase cases[] = {
      {"press and release inside", {enter, pressInside, releaseInside}, 1},
      {"press before any enter", {pressInside, releaseInside}, 1},
      {"release outside, no leave reported", {enter, pressInside, releaseOutside}, 0},
      {"release outside after a leave", {enter, pressInside, leave, releaseOutside}, 0},
      {"leave cancels even a release back inside", {enter, pressInside, leave, enter, releaseInside}, 0},
      {"release without a press", {enter, releaseInside}, 0},
      {"disabled before the press", {enter, disable, pressInside, releaseInside}, 0},
      {"disabled between press and release", {enter, pressInside, disable, releaseInside}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VexaButton button("Continue", Style::primary, 120, 36);
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    run(button, c.steps);
    EXPECT_EQ(clicks, c.clicks);
    // Holds for every row, whether the press was completed, cancelled or never taken.
    EXPECT_FALSE(button.pressed());
  }
}

TEST(VexaButtonTest, TheClickRunsAfterTheFillIsBackToHovered) {
  screens::offscreenApplication();
  VexaButton button("Continue", Style::primary, std::nullopt, 36);
  std::vector<QColor> fillsAtClick;
  // Records the colour from inside the callback; checking it after the release would not show
  // which came first.
  button.onClick = [&] { fillsAtClick.push_back(button.fill()); };
  enter(button);
  // Entering moves the fill from 0.09 to 0.12 and the border from 0.16 to 0.22, hence two
  // durations.
  EXPECT_EQ(screens::runningAnimations(button), (std::vector<int>{140, 140})) << "fill and border";
  QTest::mousePress(&button, Qt::LeftButton, {}, kInside);
  EXPECT_EQ(button.fill(), VexaUI::white(0.16));
  QTest::mouseRelease(&button, Qt::LeftButton, {}, kInside);
  ASSERT_EQ(fillsAtClick.size(), 1u);
  EXPECT_EQ(fillsAtClick[0], VexaUI::white(0.12));

  // Calling an empty std::function throws, so this click passes only because the release handler
  // tests onClick first.
  VexaButton silent("No action", Style::ghost, std::nullopt, 36);
  run(silent, {Step::enter, Step::pressInside, Step::releaseInside});
  EXPECT_EQ(silent.fill(), VexaUI::white(0.05)) << "a click without onClick only changes the look";
}

struct LookCase {
  const char* name;
  Style style;
  std::vector<Step> steps;
  qreal fill;  // 0: clear
  qreal border;
};

TEST(VexaButtonTest, FillAndBorderFollowTheTableForBothStyles) {
  screens::offscreenApplication();
  using enum Step;
  // The rows pressed before an enter show that the border depends on hovering alone: the fill is
  // the pressed one while the border stays at its resting alpha.
  const LookCase cases[] = {
      {"primary at rest", Style::primary, {}, 0.09, 0.16},
      {"primary hovered", Style::primary, {enter}, 0.12, 0.22},
      {"primary pressed", Style::primary, {enter, pressInside}, 0.16, 0.22},
      {"primary pressed before an enter", Style::primary, {pressInside}, 0.16, 0.16},
      {"primary after leaving", Style::primary, {enter, pressInside, leave}, 0.09, 0.16},
      {"ghost at rest", Style::ghost, {}, 0, 0.28},
      {"ghost hovered", Style::ghost, {enter}, 0.05, 0.40},
      {"ghost pressed", Style::ghost, {enter, pressInside}, 0.08, 0.40},
      {"ghost pressed before an enter", Style::ghost, {pressInside}, 0.08, 0.28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VexaButton button("Look", c.style, 100, 36);
    run(button, c.steps);
    // Mirrors the button's rule that an alpha of 0 stands for Qt::transparent and not for white at
    // alpha 0.
    EXPECT_EQ(button.fill(), c.fill > 0 ? VexaUI::white(c.fill) : QColor(Qt::transparent));
    EXPECT_EQ(button.borderColour(), VexaUI::white(c.border));
  }
}

TEST(VexaButtonTest, ADisabledButtonIsFadedTakesNoPressButStillHovers) {
  screens::offscreenApplication();
  VexaButton button("Install", Style::primary, 120, 36);
  int clicks = 0;
  button.onClick = [&] { ++clicks; };
  EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
  button.setButtonEnabled(false);
  EXPECT_DOUBLE_EQ(button.alphaValue(), 0.45);
  // Disabling leaves the fill and border targets as they were, and the opacity is read directly at
  // paint time, so nothing animates.
  EXPECT_TRUE(screens::runningAnimations(button).empty()) << "the fade is at once";
  EXPECT_NE(button.cursor().shape(), Qt::PointingHandCursor) << "no hand cursor while disabled";

  // Hovering goes on while disabled: the colours change as usual and the lower opacity applies on
  // top of them.
  enter(button);
  EXPECT_EQ(button.fill(), VexaUI::white(0.12));
  EXPECT_EQ(button.borderColour(), VexaUI::white(0.22));
  QTest::mousePress(&button, Qt::LeftButton, {}, kInside);
  EXPECT_FALSE(button.pressed());
  QTest::mouseRelease(&button, Qt::LeftButton, {}, kInside);

  auto* accessible = QAccessible::queryAccessibleInterface(&button);
  ASSERT_NE(accessible, nullptr);
  EXPECT_TRUE(accessible->state().disabled);
  EXPECT_FALSE(button.accessibilityPerformPress());
  // The second route, through Qt's accessibility interface, must be refused as well as the direct
  // call above.
  accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // Draining runs anything a press had posted; without it, a wrongly queued click would go unseen
  // and the count would be 0 anyway.
  base::MainQueue::drain();
  EXPECT_EQ(clicks, 0);

  button.setButtonEnabled(true);
  EXPECT_DOUBLE_EQ(button.alphaValue(), 1.0);
  EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
  // The enter came while the button was disabled, and setButtonEnabled() leaves hovered_ alone.
  EXPECT_TRUE(button.hovered()) << "enabling keeps the pointer state";
}

TEST(VexaButtonTest, AnAccessibilityPressRunsLaterOnTheMainQueueAndOnlyWhileTheButtonLives) {
  screens::offscreenApplication();
  // Work left on the queue by an earlier test would otherwise run in the drains below.
  base::MainQueue::drain();
  int clicks = 0;
  auto* button = new VexaButton("Open Settings", Style::ghost, std::nullopt, 32);
  button->onClick = [&] { ++clicks; };
  auto* accessible = QAccessible::queryAccessibleInterface(button);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Button);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Open Settings");
  button->setTitle("Close");
  EXPECT_EQ(accessible->text(QAccessible::Name), "Close");

  accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(clicks, 0) << "never inside the accessibility call";
  int later = 0;
  // Swapped between the press and the drain: the posted lambda holds the button, not a copy of the
  // action, so the new one runs.
  button->onClick = [&] { ++later; };
  base::MainQueue::drain();
  EXPECT_EQ(later, 1) << "the action set when the queue runs";

  EXPECT_TRUE(button->accessibilityPerformPress());
  delete button;
  // The posted task still runs and is counted as one, but finds its QPointer null and does
  // nothing.
  EXPECT_EQ(base::MainQueue::drain(), 1);
  EXPECT_EQ(later, 1) << "a button gone by then runs nothing";
}

TEST(VexaButtonTest, WithoutAWidthTheButtonIsItsTitlePlus36AndFollowsSetTitle) {
  screens::offscreenApplication();
  auto titleWidth = [](const QString& title) {
    // Rounding up before adding 36 gives the same as rounding up the sum, as the button does,
    // because 36 is whole.
    return int(std::ceil(QFontMetricsF(VexaButton::titleFont()).horizontalAdvance(title)));
  };
  VexaButton button("Continue", Style::primary, std::nullopt, 36);
  EXPECT_EQ(button.sizeHint(), QSize(titleWidth("Continue") + 36, 36));
  button.setTitle("Continue without a key");
  EXPECT_EQ(button.sizeHint().width(), titleWidth("Continue without a key") + 36);
  // The actual width follows too, since a button without a parent adjusts itself in setTitle().
  EXPECT_EQ(button.width(), titleWidth("Continue without a key") + 36);

  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  auto* inRow = new VexaButton("Back", Style::ghost, std::nullopt, 36);
  auto* fixed = new VexaButton("Next", Style::primary, 200, 36);
  layout->addWidget(inRow);
  layout->addWidget(fixed);
  row.resize(800, 60);
  row.show();
  // Layouts answer a posted LayoutRequest; delivering it here settles the row without running an
  // event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // The row is 800 wide, far more than needed, yet the fixed size policy keeps the button at its
  // hint.
  EXPECT_EQ(inRow->width(), titleWidth("Back") + 36);
  EXPECT_EQ(fixed->width(), 200);
  // A given width wins over the title, so this long title must not widen the button, while the one
  // beside it grows.
  fixed->setTitle("A much longer title than before");
  inRow->setTitle("Go back to the start");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(fixed->width(), 200);
  EXPECT_EQ(inRow->width(), titleWidth("Go back to the start") + 36);
  EXPECT_EQ(inRow->height(), 36);
}

TEST(VexaButtonTest, TheStatesOfBothStylesMatchTheirReference) {
  screens::offscreenApplication();
  auto* grid = new QWidget;
  auto* layout = new QHBoxLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  for (Style style : {Style::primary, Style::ghost}) {
    // States 0 to 3 are resting, hovered, pressed and disabled. The last is also hovered, because
    // every state from 1 up gets an enter.
    for (int state = 0; state < 4; ++state) {
      auto* button = new VexaButton(style == Style::primary ? "Continue" : "Skip", style, std::nullopt, 36);
      layout->addWidget(button);
      if (state >= 1) enter(*button);
      if (state == 2) QTest::mousePress(button, Qt::LeftButton, {}, kInside);
      if (state == 3) button->setButtonEnabled(false);
    }
  }
  auto host = screens::onBackground(grid);
  EXPECT_TRUE(screens::matchesReference(*host, "vexa-button", vexa::testing::testDataDir() + "/screens"));
}

}  // namespace
}  // namespace vexa
