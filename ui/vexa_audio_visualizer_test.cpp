/*
 * Steps the meter mostly by hand through tick(), with setDraw() replacing the random source, so
 * that heights can be compared with exact numbers. Two tests let the real timer fire instead: one
 * to see that it steps, one to see that it removes itself after its meter is gone. The harness
 * supplies the application, the list of running animation durations and the image comparison.
 */
#include "ui/vexa_audio_visualizer.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include "base/test_paths.h"
#include "tests/support/screenshot_harness.h"

namespace vexa {
namespace {

using Meter = VexaAudioVisualizer;

TEST(VexaAudioVisualizerTest, ANewMeterIsHiddenWithFiveRestingBars) {
  screens::offscreenApplication();
  Meter meter;
  EXPECT_EQ(meter.sizeHint(), QSize(27, 18));
  EXPECT_EQ(meter.alphaValue(), 0);
  EXPECT_EQ(meter.timer(), nullptr);
  for (int i = 0; i < Meter::barCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(meter.barFrame(i), QRectF(i * 6, 15, 3, 3));
  }
}

TEST(VexaAudioVisualizerTest, TwoStartsMakeOneTimerAndKeepTheCount) {
  screens::offscreenApplication();
  Meter meter;
  meter.start();
  QTimer* timer = meter.timer();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 33);
  EXPECT_EQ(meter.alphaValue(), 1);
  EXPECT_EQ(screens::runningAnimations(meter), std::vector<int>{250}) << "the fade in";
  // No event loop runs between these calls, so the count holds just the two manual steps.
  meter.tick();
  meter.tick();
  meter.start();
  EXPECT_EQ(meter.timer(), timer);
  EXPECT_EQ(meter.frameCounter(), 2);
  meter.stop();
}

TEST(VexaAudioVisualizerTest, BarsRestForFiveStepsThenCoverThirtyPercentOfTheWayPerStep) {
  screens::offscreenApplication();
  Meter meter;
  std::vector<std::pair<qreal, qreal>> ranges;
  meter.setDraw([&](qreal low, qreal high) {
    ranges.emplace_back(low, high);
    return 18.0;
  });
  meter.start();
  for (int step = 1; step <= 5; ++step) {
    meter.tick();
    for (qreal height : meter.currentHeights()) EXPECT_EQ(height, 3) << "step " << step;
  }
  EXPECT_TRUE(ranges.empty());
  // Towards a target of 18: 3 + 0.3 × 15 = 7.5, then 7.5 + 0.3 × 10.5 = 10.65, then 10.65 + 0.3 ×
  // 7.35 = 12.855.
  const qreal expected[] = {7.5, 10.65, 12.855};
  for (qreal height : expected) {
    meter.tick();
    for (int i = 0; i < Meter::barCount; ++i) {
      EXPECT_NEAR(meter.currentHeights()[i], height, 1e-9);
      EXPECT_NEAR(meter.barFrame(i).height(), height, 1e-9);
      EXPECT_NEAR(meter.barFrame(i).bottom(), 18, 1e-9) << "bars grow upwards";
    }
  }
  // Steps 1 to 8 contain a single multiple of six, so the later easing steps must not have drawn
  // again.
  ASSERT_EQ(ranges.size(), 5u) << "one draw per bar at step 6";
  for (auto [low, high] : ranges) {
    EXPECT_EQ(low, 3);
    EXPECT_EQ(high, 18);
  }
  meter.stop();
}

TEST(VexaAudioVisualizerTest, DrawsStayInsideTheClosedRange) {
  qreal lowest = 18, highest = 3;
  for (int i = 0; i < 5000; ++i) {
    qreal draw = Meter::uniformDraw(3, 18);
    ASSERT_GE(draw, 3);
    ASSERT_LE(draw, 18);
    lowest = std::min(lowest, draw);
    highest = std::max(highest, draw);
  }
  // The outer 0.1 at either end is 1/150 of the range; the chance that 5000 uniform draws all miss
  // it is about e^-33, so this does not fail by bad luck.
  EXPECT_LT(lowest, 3.1);
  EXPECT_GT(highest, 17.9);
  EXPECT_EQ(Meter::uniformDraw(5, 5), 5);
}

TEST(VexaAudioVisualizerTest, StopResetsTheBarsEndsTheTimerAndFades) {
  screens::offscreenApplication();
  Meter meter;
  meter.setDraw([](qreal, qreal high) { return high; });
  meter.start();
  screens::settle(meter);
  // The draw at step 6 and four easing steps lift the bars to about 14.4, which gives the shrink a
  // distance to cover.
  for (int step = 0; step < 9; ++step) meter.tick();
  QPointer<QTimer> timer = meter.timer();
  meter.stop();
  EXPECT_EQ(screens::runningAnimations(meter), (std::vector<int>{300, 300, 300, 300, 300, 350}))
      << "the bars shrink together, the view fades out";
  EXPECT_EQ(meter.timer(), nullptr);
  // deleteLater() needs the event loop, so the stopped timer still exists here.
  ASSERT_FALSE(timer.isNull());
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(meter.alphaValue(), 0);
  for (int i = 0; i < Meter::barCount; ++i) {
    EXPECT_EQ(meter.currentHeights()[i], 3);
    EXPECT_EQ(meter.targetHeights()[i], 3);
  }
  EXPECT_EQ(meter.frameCounter(), 9) << "kept until the next start";
  // A second stop finds no timer and must leave the meter at rest.
  meter.stop();
  EXPECT_EQ(meter.alphaValue(), 0);

  meter.start();
  EXPECT_EQ(meter.frameCounter(), 0);
  EXPECT_EQ(meter.alphaValue(), 1);
  // Three steps take about 0.1 s; the long limit is for a slow machine.
  EXPECT_TRUE(QTest::qWaitFor([&] { return meter.frameCounter() >= 3; }, 10000)) << "the timer steps";
  meter.stop();
}

TEST(VexaAudioVisualizerTest, AReleasedMetersNextFiringEndsItsTimer) {
  screens::offscreenApplication();
  auto* meter = new Meter;
  meter->start();
  // Taken before the delete, since the meter is the only other way to reach the timer.
  QPointer<QTimer> timer = meter->timer();
  delete meter;
  ASSERT_FALSE(timer.isNull());
  EXPECT_TRUE(timer->isActive()) << "nothing happens until it fires";
  // Waiting runs the event loop: the timer fires, finds its view gone and asks for its own
  // deletion.
  EXPECT_TRUE(QTest::qWaitFor([&] { return timer.isNull(); }, 10000));
}

TEST(VexaAudioVisualizerTest, AMeterMidRunMatchesItsReference) {
  screens::offscreenApplication();
  auto* meter = new Meter;
  // Nine steps include one round of draws, so bar i gets draws[i] as its target and the picture is
  // the same on every run.
  const qreal draws[] = {6, 18, 11, 15, 4};
  int next = 0;
  meter->setDraw([&](qreal, qreal) { return draws[next++ % 5]; });
  auto host = screens::onBackground(meter);
  meter->start();
  for (int step = 0; step < 9; ++step) meter->tick();
  EXPECT_TRUE(screens::matchesReference(*host, "vexa-audio-visualizer", vexa::testing::testDataDir() + "/screens"));
  meter->stop();
}

}  // namespace
}  // namespace vexa
