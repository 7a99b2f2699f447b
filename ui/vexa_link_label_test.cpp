/*
 * Drives the link label with synthetic mouse, hover and accessibility events and checks its
 * colour, cursor and handler runs, then checks the hairline's height and compares both widgets
 * with a reference picture. Handlers count their runs in a local variable, so a test can tell a
 * press that ran at once from one still waiting in the main queue. The queue moves only when a
 * test calls `drain()`.
 */
#include "ui/vexa_link_label.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>
#include <QVBoxLayout>

#include "base/main_queue.h"
#include "base/test_paths.h"
#include "tests/support/screenshot_harness.h"
#include "ui/vexa_design.h"
#include "ui/vexa_hairline.h"

namespace vexa {
namespace {

// Sends the event straight to the widget, so no real pointer has to move; `leave` is its
// counterpart.
void enter(QWidget& widget) {
  QEnterEvent event(QPointF(2, 2), widget.mapToGlobal(QPointF(2, 2)), widget.mapToGlobal(QPointF(2, 2)));
  QCoreApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(&widget, &event);
}

TEST(VexaLinkLabelTest, ThePressItselfIsTheClick) {
  screens::offscreenApplication();
  int runs = 0;
  VexaLinkLabel link("Open System Settings", [&] { ++runs; });
  QTest::mousePress(&link, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(runs, 1);
  QTest::mouseRelease(&link, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(runs, 1) << "the release adds nothing";
}

TEST(VexaLinkLabelTest, SecondaryAtRestPrimaryWithTheHandWhileHovered) {
  screens::offscreenApplication();
  QWidget window;
  auto* link = new VexaLinkLabel("Learn more", [] {});
  // Without a parent the constructor leaves the primary colour; adding the link to the window's
  // layout and showing it brings the resting one.
  EXPECT_EQ(link->colour(), VexaUI::textPrimary()) << "before it is in a window";
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(link);
  window.show();
  EXPECT_EQ(link->colour(), VexaUI::textSecondary());
  EXPECT_FALSE(link->testAttribute(Qt::WA_SetCursor));

  enter(*link);
  EXPECT_TRUE(link->hovered());
  EXPECT_EQ(link->colour(), VexaUI::textPrimary());
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);

  leave(*link);
  EXPECT_FALSE(link->hovered());
  EXPECT_EQ(link->colour(), VexaUI::textSecondary());
  // Checks the attribute, not the shape: leaving must remove the link's own cursor so that it
  // inherits its parent's again, not set an arrow.
  EXPECT_FALSE(link->testAttribute(Qt::WA_SetCursor));
}

TEST(VexaLinkLabelTest, AnAccessibilityPressQueuesTheHandlerAndAnswersTrue) {
  screens::offscreenApplication();
  // Runs whatever is already queued, so that later drains deal only with this test's presses.
  base::MainQueue::drain();
  int runs = 0;
  auto* link = new VexaLinkLabel("Privacy", [&] { ++runs; });
  auto* accessible = QAccessible::queryAccessibleInterface(link);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Link);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Privacy");
  accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // Still 0 because the press was only posted; the drain below runs it.
  EXPECT_EQ(runs, 0);
  base::MainQueue::drain();
  EXPECT_EQ(runs, 1);

  EXPECT_TRUE(link->accessibilityPerformPress());
  // Deletes the link between the press and the drain, the case the guarded pointer in the posted
  // job exists for.
  delete link;
  base::MainQueue::drain();
  EXPECT_EQ(runs, 1) << "a link gone by then runs nothing";
}

TEST(VexaHairlineTest, OnePointHighWhateverItsFrame) {
  screens::offscreenApplication();
  VexaHairline loose;
  // Asks for a height of 20, which the fixed height must bring back to 1.
  loose.setGeometry(0, 0, 300, 20);
  EXPECT_EQ(loose.height(), 1);

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* rule = new VexaHairline;
  // The stretch factor offers the rule all the spare height of a 200-pixel window, and it must
  // still refuse it.
  layout->addWidget(rule, 1);
  window.resize(200, 200);
  window.show();
  // Layouts do their work on a posted event; delivering it now settles the geometry before it is
  // read.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(rule->height(), 1);
  EXPECT_GT(rule->width(), 100);
}

TEST(VexaLinkLabelTest, TheLinkAtRestAndHoveredAndAHairlineMatchTheirReference) {
  screens::offscreenApplication();
  auto* column = new QWidget;
  column->setFixedWidth(200);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* resting = new VexaLinkLabel("Open System Settings", [] {});
  auto* hovered = new VexaLinkLabel("Open System Settings", [] {});
  layout->addWidget(resting);
  layout->addWidget(new VexaHairline);
  layout->addWidget(hovered);
  auto host = screens::onBackground(column);
  host->show();
  // Must come after `show()`, because the show event puts a link back to its resting colour and
  // would wipe out the hovered look.
  enter(*hovered);
  EXPECT_TRUE(screens::matchesReference(*host, "vexa-link-hairline", vexa::testing::testDataDir() + "/screens"));
}

}  // namespace
}  // namespace vexa
