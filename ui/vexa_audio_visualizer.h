#pragma once
// A decorative level meter of five pill-shaped bars that looks alive while a
// test sentence plays. It measures nothing: the bars jump to random targets
// five times a second and ease towards them thirty times a second.
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "ui/animated_value.h"

namespace vexa {

class VexaAudioVisualizer : public QWidget {
 public:
  static constexpr int barCount = 5;
  static constexpr qreal barWidth = 3;
  static constexpr qreal barSpacing = 3;
  static constexpr qreal maxBarHeight = 18;
  static constexpr qreal minBarHeight = 3;
  static constexpr int kStepMilliseconds = 33;  // 1/30 s
  static constexpr int kStepsPerDraw = 6;
  static constexpr qreal kEasing = 0.3;

  // A draw from the closed range [low, high].
  using Draw = std::function<qreal(qreal low, qreal high)>;

  explicit VexaAudioVisualizer(QWidget* parent = nullptr);
  // Uniform over the closed range, from the system's random source.
  static qreal uniformDraw(qreal low, qreal high);
  void setDraw(Draw draw) { draw_ = std::move(draw); }

  void start();
  void stop();
  // One step of the timer; public so that a test can step by hand.
  void tick();

  QTimer* timer() const { return timer_; }
  int frameCounter() const { return frameCounter_; }
  const std::array<qreal, barCount>& targetHeights() const { return targetHeights_; }
  const std::array<qreal, barCount>& currentHeights() const { return currentHeights_; }
  // Bar i in the meter's 27 × 18 box: standing on its bottom edge, growing
  // upwards.
  QRectF barFrame(int i) const;
  // The alpha the view is fading to.
  qreal alphaValue() const { return alpha_.value(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void placeBars(int milliseconds);

  std::array<qreal, barCount> targetHeights_;
  std::array<qreal, barCount> currentHeights_;
  // Owned while running; it outlives the view and ends itself at its first
  // firing after the view has gone.
  QTimer* timer_ = nullptr;
  int frameCounter_ = 0;
  Draw draw_ = uniformDraw;
  AnimatedValue<qreal> alpha_;
  std::array<std::unique_ptr<AnimatedValue<qreal>>, barCount> shownHeights_;
};

}  // namespace vexa
