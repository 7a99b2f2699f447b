/*
 * Drives one shared recording HUD through its public calls and compares the outcome with reference
 * images, label texts and timer state, then checks placement and origin text separately. The
 * fixture plays the recorder and the clock: its hooks count calls, return a chosen failure and
 * report a time that moves only when a test adds to it. show, hide and setMicOn are queued, so the
 * main queue is drained before the widgets are examined.
 */
#include "ui/recording_hud.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QTimer>

#include "base/log.h"
#include "base/log_capture.h"
#include "base/main_queue.h"
#include "base/test_paths.h"
#include "tests/support/screenshot_harness.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

const std::string kScreens = vexa::testing::testDataDir() + "/screens";

class RecordingHUDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screens::offscreenApplication();
    base::MainQueue::bindToCurrentThread();
    running = this;
  }
  void TearDown() override {
    // The HUD outlives the test, so the queued hide has to run now, while `running` still points
    // at a live fixture.
    hud().hide();
    base::MainQueue::drain();
  }

  // One HUD for the suite, as the program keeps one; it answers to the running test.
  static inline RecordingHUDTest* running = nullptr;
  static RecordingHUD& hud() {
    // Never deleted. The hooks capture nothing and look up `running` at each call, which is how
    // one HUD can serve successive fixtures.
    static auto* made = new RecordingHUD({
        .restartForMicToggle = []() -> std::optional<std::string> {
          // Sampled in the middle of the restart, since the button's state after the click cannot
          // show whether it was disabled before the hook ran.
          running->enabledDuringRestart_ = hud().micButton()->isEnabled();
          ++running->restarts_;
          return running->restartFailure_;
        },
        .toggleRecording = [] { ++running->toggles_; },
        .now = [] { return running->now_; },
    });
    return *made;
  }
  void show(bool mic) {
    hud().show(mic);
    base::MainQueue::drain();
  }

  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::time_point(1700000000s);
  std::optional<std::string> restartFailure_;
  // Starts true so that the check for false also fails when the hook was never called.
  bool enabledDuringRestart_ = true;
  int restarts_ = 0, toggles_ = 0;
};

TEST_F(RecordingHUDTest, ThePanelRendersEachStateOfItsButtonsAndTheClock) {
  show(false);
  // The grabs show the dot at the top of its pulse; settling an endless
  // pulse would stop it anywhere.
  hud().pulse()->pause();
  hud().pulse()->setCurrentTime(0);
  QWidget& panel = *hud().panel();
  EXPECT_EQ(panel.size(), QSize(188, 44));
  EXPECT_EQ(hud().timeLabel()->text(), "00:00");
  EXPECT_TRUE(screens::matchesReference(panel, "hud-mic-off", kScreens));
  hud().micButton()->setHover(true);
  EXPECT_TRUE(screens::matchesReference(panel, "hud-mic-off-hovered", kScreens)) << "lighter";
  hud().micButton()->setHover(false);

  hud().setMicOn(true);
  base::MainQueue::drain();
  EXPECT_EQ(hud().micButton()->accessibleName(), "mic.fill");
  EXPECT_TRUE(screens::matchesReference(panel, "hud-mic-on", kScreens));
  hud().micButton()->setHover(true);
  EXPECT_TRUE(screens::matchesReference(panel, "hud-mic-on", kScreens)) << "the active colour wins";
  hud().micButton()->setHover(false);
  EXPECT_EQ(hud().micButton()->toolTip().toStdString(), RecordingHUD::kMicToolTip);

  hud().stopButton()->setHover(true);
  EXPECT_TRUE(screens::matchesReference(panel, "hud-stop-hovered", kScreens)) << "a lighter fill";
  hud().stopButton()->setHover(false);

  // 3903.9 s in all: 3903 / 60 gives 65 minutes and 3 seconds remain, so the fraction is dropped
  // and minutes run past 59 instead of turning into hours.
  now_ += 1h + 5min + 3s + 900ms;
  hud().tick();
  EXPECT_EQ(hud().timeLabel()->text(), "65:03");
  EXPECT_TRUE(screens::matchesReference(panel, "hud-65-03", kScreens));
}

TEST_F(RecordingHUDTest, TheDotPulsesAndASecondShowRestartsTheClockWithOneTimerAndOnePulse) {
  show(true);
  auto* pulse = hud().pulse();
  ASSERT_NE(pulse, nullptr);
  EXPECT_EQ(pulse->loopCount(), -1);
  ASSERT_EQ(pulse->animationCount(), 2);
  struct Half {
    double from, to;
  };
  // The halves run 1.0 to 0.35 and back, so the endless loop joins without a jump. The curve
  // reaches one half at mid-time but lags behind linear at a tenth.
  for (int i = 0; i < 2; ++i) {
    auto* half = static_cast<QPropertyAnimation*>(pulse->animationAt(i));
    Half expected = i == 0 ? Half{1.0, 0.35} : Half{0.35, 1.0};
    EXPECT_EQ(half->propertyName(), "opacity");
    EXPECT_DOUBLE_EQ(half->startValue().toDouble(), expected.from);
    EXPECT_DOUBLE_EQ(half->endValue().toDouble(), expected.to);
    EXPECT_EQ(half->duration(), 900);
    EXPECT_NEAR(half->easingCurve().valueForProgress(0.5), 0.5, 1e-3);
    EXPECT_LT(half->easingCurve().valueForProgress(0.1), 0.1) << "eases in";
  }
  EXPECT_EQ(pulse->state(), QAbstractAnimation::Running);
  EXPECT_EQ(hud().tickTimer()->interval(), 500);

  now_ += 42s;
  hud().tick();
  EXPECT_EQ(hud().timeLabel()->text(), "00:42");
  // No hide comes in between: the clock must start again from the present time, and no timer or
  // pulse of the first show may remain beside the new one.
  show(true);
  EXPECT_EQ(hud().timeLabel()->text(), "00:00");
  EXPECT_EQ(hud().panel()->findChildren<QTimer*>().size(), 1);
  EXPECT_EQ(hud().panel()->findChildren<QSequentialAnimationGroup*>().size(), 1);

  hud().hide();
  base::MainQueue::drain();
  EXPECT_FALSE(hud().panel()->isVisible());
  EXPECT_EQ(hud().tickTimer(), nullptr);
  EXPECT_EQ(hud().pulse(), nullptr);
  // Were the clock still running, this tick would write 00:10.
  now_ += 10s;
  hud().tick();
  EXPECT_EQ(hud().timeLabel()->text(), "00:00") << "the label keeps its text while hidden";
}

TEST_F(RecordingHUDTest, TheMicrophoneButtonWaitsForTheRecorderAndTheStopButtonSendsTheCommand) {
  show(false);
  auto* mic = hud().micButton();

  restartFailure_ = "no capture stream";
  testing::LogCapture log;
  mic->click();
  EXPECT_EQ(restarts_, 1);
  EXPECT_FALSE(enabledDuringRestart_);
  EXPECT_TRUE(mic->isEnabled()) << "enabled again after a failure";
  EXPECT_NE(log.text().find("[hud] mic-toggle restart failed: no capture stream"), std::string::npos);

  restartFailure_.reset();
  mic->click();
  EXPECT_EQ(restarts_, 2);
  EXPECT_FALSE(mic->isEnabled()) << "until the recorder reports the restart";
  mic->click();
  EXPECT_EQ(restarts_, 2) << "a disabled button does nothing";
  hud().setMicOn(true);
  base::MainQueue::drain();
  EXPECT_TRUE(mic->isEnabled());
  EXPECT_EQ(mic->toolTip().toStdString(), RecordingHUD::kMicToolTip);

  hud().stopButton()->click();
  EXPECT_EQ(toggles_, 1);
}

TEST(RecordingHUDPlacementTest, AStoredOriginInsideSomeVisibleFrameWinsElseTheTopCentreOfTheMainScreen) {
  RecordingHUD::Screens screens;
  screens.visibleFrames = {QRectF(0, 0, 1440, 876), QRectF(-1440, 0, 1440, 900)};
  screens.mainVisibleFrame = screens.visibleFrames[0];
  // Half of 188 is 94, and y grows upward, so the panel's height and the gap of 8 come off the top
  // edge: (626, 824).
  const QPointF byDefault(720 - 94, 876 - 44 - 8);
  struct Case {
    std::optional<std::string> stored;
    QPointF expected;
  };
  // Pieces between commas that are empty or not numbers are dropped, and exactly two must remain:
  // "12,abc,34" gives 12 and 34, while "12, 34" keeps only 12 because of the space.
  std::vector<Case> cases{
      {"12,abc,34", {12, 34}}, {",12,,34,", {12, 34}}, {"812.0,662.5", {812, 662.5}},
      {"-1440.0,300.0", {-1440, 300}}, {"12", byDefault}, {"1,2,3", byDefault}, {"", byDefault},
      {"12, 34", byDefault}, {std::nullopt, byDefault},
      {"1440.0,10.0", byDefault},  // the maximum edge is outside
      {"0.0,0.0", {0, 0}},         // the minimum edge is inside
      {"3000.0,300.0", byDefault},  // a screen detached since
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    EXPECT_EQ(RecordingHUD::placement(c.stored, screens), c.expected);
  }
  // With no frame the stored point lies in none, and the fallback works from zeros: 0 - 94 and 0 -
  // 44 - 8.
  EXPECT_EQ(RecordingHUD::placement("12,34", {}), QPointF(-94, -52)) << "no screen at all";
}

TEST(RecordingHUDPlacementTest, TheStoredOriginIsTheShortestNumbersThatReadBack) {
  for (QPointF origin : {QPointF(812, 1062.5), QPointF(-1440, 300), QPointF(0.1, 1e-3)}) {
    std::string text = RecordingHUD::formatOrigin(origin);
    // The frame holds each sample and there is no main screen, so a text that failed to parse
    // would give (-94, -52) and not the origin.
    RecordingHUD::Screens screens{{QRectF(-5000, -5000, 10000, 10000)}, std::nullopt};
    EXPECT_EQ(RecordingHUD::placement(text, screens), origin) << text;
  }
  EXPECT_EQ(RecordingHUD::formatOrigin({812, 1062.5}), "812.0,1062.5");
  EXPECT_EQ(RecordingHUD::formatOrigin({-1440, 300}), "-1440.0,300.0");
}

}  // namespace
}  // namespace vexa
