/*
 * Walks the onboarding rows through presses and owner calls and checks titles, visibility and
 * exact positions. The tests play the owner's part themselves: pressing copy only counts a call,
 * and markCopied is then called by hand. Expected coordinates are written out as sums of the
 * margins and gaps the rows use, so a change to the layout numbers has to be made here too.
 */
#include "onboarding/agent_copy_row.h"

#include <gtest/gtest.h>

#include "onboarding/onboarding_test_support.h"

namespace vexa {
namespace {

class AgentCopyRowTest : public testing::OnboardingTest {
 protected:
  // Asks whether the child would show if its parent did, so the answer does not depend on the
  // parent being on screen.
  static bool shown(QWidget* widget) { return widget->isVisibleTo(widget->parentWidget()); }
};

TEST_F(AgentCopyRowTest, FreshCopiedDoneWalk) {
  AgentCopyRow row("Claude Code", "claude");
  row.resize(552, 40);
  row.show();
  int copies = 0;
  std::vector<std::string> seen;
  row.onCopy = [&] { ++copies; };
  // Records the row's state from inside the callback, which proves that the row has changed before
  // its owner is told.
  row.onMarkedDone = [&] {
    seen.push_back(row.copyButton()->title().toStdString());
    seen.push_back(shown(row.doneCheckLabel()) ? "connected" : "not connected");
  };

  EXPECT_EQ(row.copyButton()->title(), "Copy install message");
  EXPECT_FALSE(shown(row.doneButton()));
  EXPECT_FALSE(shown(row.doneCheckLabel()));
  EXPECT_TRUE(row.iconView()->picture());

  press(row.copyButton());
  EXPECT_EQ(copies, 1);
  EXPECT_FALSE(shown(row.doneButton())) << "only the owner's markCopied shows it";

  row.markCopied();
  EXPECT_TRUE(row.hasCopied());
  EXPECT_EQ(row.copyButton()->title(), QString::fromUtf8("Copied \u2014 paste into Claude Code now"));
  EXPECT_TRUE(shown(row.doneButton()));
  // The 10 is the gap between stacked buttons, and the 1 makes up for QRect::right() being the
  // last column inside.
  EXPECT_EQ(row.doneButton()->geometry().right() + 1 + 10, row.copyButton()->x());
  // A second copy before the confirmation must leave the title as it is.
  row.markCopied();
  EXPECT_EQ(row.copyButton()->title(), QString::fromUtf8("Copied \u2014 paste into Claude Code now"));

  press(row.doneButton());
  EXPECT_EQ(seen, (std::vector<std::string>{"Recopy", "connected"}));
  EXPECT_TRUE(row.isMarkedDone());
  EXPECT_FALSE(shown(row.doneButton()));
  EXPECT_EQ(row.doneCheckLabel()->text(), QString::fromUtf8("\u2713 Connected"));
  EXPECT_EQ(row.doneCheckLabel()->colour(), VexaUI::success());

  row.markCopied();
  EXPECT_EQ(row.copyButton()->title(), "Recopy");
  EXPECT_FALSE(shown(row.doneButton())) << "a copy after the confirmation never brings it back";
  // The title has changed twice since the first layout, so this holds only if the button was
  // placed again against the right edge.
  EXPECT_EQ(row.copyButton()->geometry().right() + 1, 552);
}

TEST_F(AgentCopyRowTest, MissingIconKeepsAnEmptySquareAndLongNamesStopShortOfTheButtons) {
  // Far longer than the row has room for, so the name must be cut to end 12 before the copy
  // button.
  auto* row = new AgentCopyRow(QString("An agent whose name goes on and on ").repeated(4), "no-such-icon");
  row->setFixedSize(552, 40);
  auto window = screens::onBackground(row, 0);
  window->show();
  EXPECT_FALSE(AgentCopyRow::loadIcon("no-such-icon"));
  EXPECT_FALSE(row->iconView()->picture());
  // The square keeps its place without a picture: its top is 40 / 2 - 26 / 2 = 7.
  EXPECT_EQ(row->iconView()->geometry(), QRect(2, 7, 26, 26));
  EXPECT_EQ(row->nameLabel()->x(), 2 + 26 + 12);
  EXPECT_EQ(row->nameLabel()->geometry().right() + 1 + 12, row->copyButton()->x());

  QImage image = screens::grab(*window);
  // Covers the 26 by 26 square, columns 2 to 27 and rows 7 to 32; black there means that the
  // background shows through and nothing was painted.
  for (int y = 7; y < 33; ++y)
    for (int x = 2; x < 28; ++x) ASSERT_EQ(image.pixel(x, y), qRgb(0, 0, 0)) << "at " << x << ", " << y;

  for (const char* icon : {"claude", "codex", "antigravity", "openclaw"}) {
    auto picture = AgentCopyRow::loadIcon(icon);
    // Stops the test here on a failure, since the picture is dereferenced next.
    ASSERT_TRUE(picture) << icon;
    EXPECT_EQ(picture->width(), picture->height()) << icon;
  }
}

TEST_F(AgentCopyRowTest, ChecklistCircleAndButton) {
  int actions = 0;
  ChecklistRow row("Install Vexa skills for your agent", "So your agent knows how to drive Vexa reliably.",
                   QString("Install"), [&] { ++actions; });
  row.resize(552, 88);
  row.show();
  ASSERT_NE(row.actionButton(), nullptr);
  EXPECT_EQ(row.actionButton()->geometry().right() + 1, 552 - 14);
  EXPECT_LE(row.hintLabel()->geometry().right() + 1 + 12, row.actionButton()->x());
  // The ring is centred in the height: (88 - 14) / 2 = 37. The title then starts at 16 + 14 + 14 =
  // 44.
  EXPECT_EQ(row.indicator()->geometry(), QRect(16, 37, 14, 14));
  EXPECT_EQ(row.titleLabel()->pos(), QPoint(44, 16));
  press(row.actionButton());
  EXPECT_EQ(actions, 1);

  EXPECT_EQ(row.indicator()->stroke(), VexaUI::textTertiary());
  row.setDone(false);
  EXPECT_TRUE(screens::runningAnimations(row).empty()) << "the same value does not animate";
  row.setDone(true);
  EXPECT_EQ(screens::runningAnimations(*row.indicator()), (std::vector<int>{200, 200}));
  QColor faintGreen = VexaUI::success();
  faintGreen.setAlphaF(0.25f);
  EXPECT_EQ(row.indicator()->stroke(), VexaUI::success());
  EXPECT_EQ(row.indicator()->fill(), faintGreen);
  row.setDone(true);
  EXPECT_TRUE(row.done());

  // With no button and 400 of width the text has 400 - 16 - 44 = 340 of room, under the cap of
  // 360, so the card's margin decides where the hint ends.
  ChecklistRow bare("A long title that would run to the card's edge were it not cut where the card ends",
                    "A hint of the same kind, long enough to reach the right-hand side of the card", std::nullopt,
                    nullptr);
  bare.resize(400, 88);
  bare.show();
  EXPECT_EQ(bare.actionButton(), nullptr);
  EXPECT_EQ(bare.hintLabel()->geometry().right() + 1, 400 - 16);

  // Passes if the press does not call the empty function.
  ChecklistRow actionless("Title", "Hint", QString("Go"), nullptr);
  press(actionless.actionButton());
}

}  // namespace
}  // namespace vexa
