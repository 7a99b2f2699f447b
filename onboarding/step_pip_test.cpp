/*
 * Checks the pip's texts, the colours of each state, the fade and the painted bar. The first two
 * tests read the accessors of a pip that has no window. The other two put it in a window, because
 * they look at running animations and at grabbed pixels.
 */
#include "onboarding/step_pip.h"

#include <gtest/gtest.h>

#include "onboarding/onboarding_test_support.h"
#include "ui/vexa_design.h"

namespace vexa {
namespace {

using State = StepPip::State;

class StepPipTest : public testing::OnboardingTest {};

TEST_F(StepPipTest, NumberAndTitleText) {
  struct Case {
    int index;
    const char* title;
    const char* number;
    const char* shown;
  };
  // 123 shows that two digits are a minimum and not a limit, and "straße" that capitals can make a
  // title longer.
  const Case cases[] = {
      {1, "Code Search", "01", "CODE SEARCH"},
      {5, "Background", "05", "BACKGROUND"},
      {10, "Voice", "10", "VOICE"},
      {123, "straße", "123", "STRASSE"},
  };
  for (const auto& c : cases) {
    StepPip pip(c.index, c.title);
    EXPECT_EQ(pip.indexText(), c.number);
    EXPECT_EQ(pip.titleText(), QString::fromUtf8(c.shown));
  }
}

TEST_F(StepPipTest, ColoursOfEachState) {
  QColor faintGreen = VexaUI::success();
  faintGreen.setAlphaF(0.6f);
  struct Case {
    State state;
    StepPip::Look look;
  };
  const Case cases[] = {
      {State::pending,
       {Qt::transparent, VexaUI::border(), VexaUI::textTertiary(), VexaUI::textTertiary(), VexaUI::border()}},
      {State::current,
       {VexaUI::white(0.05), VexaUI::borderStrong(), VexaUI::textPrimary(), VexaUI::textPrimary(),
        VexaUI::textPrimary()}},
      {State::done,
       {VexaUI::white(0.02), VexaUI::border(), VexaUI::success(), VexaUI::textSecondary(), faintGreen}},
  };
  StepPip fresh(2, "Permissions");
  EXPECT_EQ(fresh.state(), State::pending);
  EXPECT_EQ(fresh.look(), cases[0].look) << "a new pip shows the pending colours";
  // Each case goes through current first, so pending is tested as a state returned to and not just
  // as the starting one. Setting the same state twice must leave the look unchanged.
  for (const auto& c : cases) {
    StepPip pip(1, "Connect");
    pip.setState(State::current, false);
    pip.setState(c.state, false);
    pip.setState(c.state, false);
    EXPECT_EQ(pip.state(), c.state);
    EXPECT_EQ(pip.look(), c.look);
  }
}

TEST_F(StepPipTest, AnimatedChangeFadesOverTwoTenthsAndAPlainOneIsImmediate) {
  auto* shown = new StepPip(1, "Connect");
  auto window = screens::onBackground(shown);
  window->show();
  StepPip& pip = *shown;
  pip.setState(State::current, false);
  EXPECT_TRUE(screens::runningAnimations(pip).empty());
  pip.setState(State::done, true);
  auto running = screens::runningAnimations(pip);
  // Without this an empty list would let the loop below pass without checking a single duration.
  ASSERT_FALSE(running.empty());
  for (int duration : running) EXPECT_EQ(duration, 200);
  screens::settle(pip);
  // The pip has settled on done, so an animation found after this call could only come from the
  // plain change.
  pip.setState(State::current, false);
  EXPECT_TRUE(screens::runningAnimations(pip).empty());
  EXPECT_EQ(pip.look(), StepPip::lookOf(State::current));
}

TEST_F(StepPipTest, BarRunsAlongTheTopEdgeAtFullWidth) {
  auto* pip = new StepPip(3, "Code Search");
  pip->setFixedWidth(100);
  auto window = screens::onBackground(pip, 0);
  pip->setState(State::current, false);
  QImage image = screens::grab(*window);
  EXPECT_EQ(pip->size(), QSize(100, 64));
  EXPECT_EQ(pip->underlineRect(), QRect(0, 0, 100, 2));
  // The middle of the top edge, away from the rounded corners. The bar is two points high, so this
  // row and the next must both be bright.
  QPoint at = pip->mapTo(window.get(), QPoint(50, 0));
  EXPECT_GT(qRed(image.pixel(at)), 200) << "the bar is painted along the top";
  EXPECT_GT(qRed(image.pixel(at + QPoint(0, 1))), 200);
  // Row 63 is the last of the 64.
  EXPECT_LT(qRed(image.pixel(at + QPoint(0, 63))), 80) << "only the border along the bottom";
}

}  // namespace
}  // namespace vexa
