/*
 * Sends pointer events to a switcher of three providers and checks the index, the reports through
 * onChange and the look of its segments. Looks are compared by the colours a segment is settling
 * to, so they can be checked right after an event, while the animation still runs. Layout and
 * painting are covered by fixed sizes and a stored picture.
 */
#include "ui/provider_switcher.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QTest>

#include "base/test_paths.h"
#include "tests/support/screenshot_harness.h"
#include "ui/vexa_design.h"

namespace vexa {
namespace {

const QStringList kProviders = {"ElevenLabs", "OpenAI", "Deepgram"};

// Sends the event straight to the widget, so the hover state does not depend on where the real
// pointer is.
void enter(QWidget& widget) {
  QEnterEvent event(QPointF(2, 2), widget.mapToGlobal(QPointF(2, 2)), widget.mapToGlobal(QPointF(2, 2)));
  QCoreApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(&widget, &event);
}

void press(SegmentView* segment) { QTest::mousePress(segment, Qt::LeftButton, {}, QPoint(4, 4)); }

enum class Look { selected, hovered, plain };

// Selected and hovered share the title colour, and hovered and plain share the missing border, so
// it takes the fill to tell all three apart.
void expectLook(const SegmentView* segment, Look look) {
  SCOPED_TRACE(segment->title().toStdString());
  switch (look) {
    case Look::selected:
      EXPECT_EQ(segment->fill(), VexaUI::white(0.09));
      EXPECT_EQ(segment->borderColour(), VexaUI::white(0.14));
      EXPECT_EQ(segment->borderWidth(), 1);
      EXPECT_EQ(segment->titleColour(), VexaUI::textPrimary());
      break;
    case Look::hovered:
      EXPECT_EQ(segment->fill(), VexaUI::white(0.04));
      EXPECT_EQ(segment->borderColour(), QColor(Qt::transparent));
      EXPECT_EQ(segment->borderWidth(), 0);
      EXPECT_EQ(segment->titleColour(), VexaUI::textPrimary());
      break;
    case Look::plain:
      EXPECT_EQ(segment->fill(), QColor(Qt::transparent));
      EXPECT_EQ(segment->borderColour(), QColor(Qt::transparent));
      EXPECT_EQ(segment->borderWidth(), 0);
      EXPECT_EQ(segment->titleColour(), VexaUI::textSecondary());
      break;
  }
}

TEST(ProviderSwitcherTest, SegmentZeroStartsSelectedWithoutAnimation) {
  screens::offscreenApplication();
  ProviderSwitcher switcher(kProviders);
  EXPECT_EQ(switcher.selectedIndex(), 0);
  ASSERT_EQ(switcher.segments().size(), 3u);
  expectLook(switcher.segments()[0], Look::selected);
  expectLook(switcher.segments()[1], Look::plain);
  for (auto* segment : switcher.segments()) EXPECT_FALSE(segment->animating());
  EXPECT_EQ(switcher.height(), 40);
}

TEST(ProviderSwitcherTest, APressOnAnotherSegmentSelectsItAndReportsOnceAfterTheLooksChanged) {
  screens::offscreenApplication();
  ProviderSwitcher switcher(kProviders);
  std::vector<int> changes;
  // The looks are checked inside the callback, which pins the order in select: refresh first,
  // report afterwards.
  switcher.onChange = [&](int index) {
    changes.push_back(index);
    expectLook(switcher.segments()[2], Look::selected);
    expectLook(switcher.segments()[0], Look::plain);
  };
  // Segment 0 is already selected, so select returns before it refreshes or reports.
  press(switcher.segments()[0]);
  EXPECT_TRUE(changes.empty()) << "the selected segment does nothing";
  EXPECT_FALSE(switcher.segments()[0]->animating());

  enter(*switcher.segments()[2]);
  press(switcher.segments()[2]);
  EXPECT_EQ(changes, std::vector<int>{2});
  EXPECT_EQ(switcher.selectedIndex(), 2);
  // Segment 0 went from selected to plain without the pointer on it, so all three of its colours
  // change.
  EXPECT_EQ(screens::runningAnimations(*switcher.segments()[0]), (std::vector<int>{180, 180, 180}))
      << "fill, border and title over 0.18 s";

  // Leaving clears the hover flag only; the selection keeps its look.
  leave(*switcher.segments()[2]);
  expectLook(switcher.segments()[2], Look::selected);
}

TEST(ProviderSwitcherTest, SetSelectedMovesTheLookAtOnceAndNeverReports) {
  screens::offscreenApplication();
  ProviderSwitcher switcher(kProviders);
  int changes = 0;
  switcher.onChange = [&](int) { ++changes; };
  switcher.setSelected(1);
  EXPECT_EQ(switcher.selectedIndex(), 1);
  expectLook(switcher.segments()[1], Look::selected);
  expectLook(switcher.segments()[0], Look::plain);
  EXPECT_TRUE(screens::runningAnimations(switcher).empty());
  // Repeating the current index must stay silent too.
  switcher.setSelected(1);
  // The two nearest indices outside the valid range 0 to 2.
  for (int outside : {-1, 3}) {
    switcher.setSelected(outside);
    switcher.select(outside);
    EXPECT_EQ(switcher.selectedIndex(), 1) << outside;
  }
  EXPECT_EQ(changes, 0);
  // Without notify the selection still moves; only the report is left out.
  switcher.select(0, false);
  EXPECT_EQ(switcher.selectedIndex(), 0);
  EXPECT_EQ(changes, 0) << "notify off";
}

// With no segments, every index is outside the range, even 0, the value the index starts with.
TEST(ProviderSwitcherTest, WithoutTitlesThereAreNoSegmentsAndEverySelectionIsIgnored) {
  screens::offscreenApplication();
  ProviderSwitcher switcher({});
  int changes = 0;
  switcher.onChange = [&](int) { ++changes; };
  EXPECT_TRUE(switcher.segments().empty());
  for (int index : {-1, 0, 1}) {
    switcher.setSelected(index);
    switcher.select(index);
  }
  EXPECT_EQ(switcher.selectedIndex(), 0);
  EXPECT_EQ(changes, 0);
}

// Segment 0 is entered first and no leave is sent for it, so its look has to hold although its
// hover flag is set.
TEST(ProviderSwitcherTest, HoverLightsOnlyUnselectedSegments) {
  screens::offscreenApplication();
  ProviderSwitcher switcher(kProviders);
  auto* selected = switcher.segments()[0];
  auto* other = switcher.segments()[1];
  enter(*selected);
  expectLook(selected, Look::selected);
  enter(*other);
  expectLook(other, Look::hovered);
  EXPECT_EQ(other->cursor().shape(), Qt::PointingHandCursor);
  leave(*other);
  expectLook(other, Look::plain);
}

TEST(ProviderSwitcherTest, SegmentsShareTheWidthEqually) {
  screens::offscreenApplication();
  ProviderSwitcher switcher({"A", "A much longer provider name", "B"});
  // The inset of 4 on each side leaves 458 - 8 = 450, which is 150 for each of three segments, and
  // 40 - 8 = 32 in height. The long middle title must not widen its share.
  switcher.resize(458, 40);
  switcher.show();
  // Delivers pending layout requests now, so that the sizes read below are final.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  for (auto* segment : switcher.segments()) {
    EXPECT_EQ(segment->width(), 150);
    EXPECT_EQ(segment->height(), 32);
  }
}

TEST(ProviderSwitcherTest, ASelectedAndAHoveredSegmentMatchTheirReference) {
  screens::offscreenApplication();
  auto* switcher = new ProviderSwitcher(kProviders);
  switcher->setFixedWidth(360);
  auto host = screens::onBackground(switcher);
  host->show();
  // Puts the hover look on the last segment, next to the selected first one, so one picture shows
  // both.
  enter(*switcher->segments()[2]);
  EXPECT_TRUE(screens::matchesReference(*host, "provider-switcher", vexa::testing::testDataDir() + "/screens"));
}

}  // namespace
}  // namespace vexa
