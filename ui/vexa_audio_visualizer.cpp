/*
 * Eases a row of bars towards drawn heights and paints them. start() makes a timer whose firings
 * call tick(), which moves currentHeights_ towards targetHeights_ and hands the result to
 * shownHeights_ through placeBars(). paintEvent() reads the shown values, so the heights
 * barFrame() reports can be ahead of the screen while the bars shrink. stop() drops the timer and
 * sends bars and alpha back to rest over time.
 */
#include "ui/vexa_audio_visualizer.h"

#include <QPainter>
#include <QPointer>
#include <cmath>
#include <limits>
#include <random>

#include "ui/vexa_design.h"

namespace vexa {

namespace {

constexpr int kFadeInMilliseconds = 250;
constexpr int kShrinkMilliseconds = 300;
constexpr int kFadeOutMilliseconds = 350;

}  // namespace

VexaAudioVisualizer::VexaAudioVisualizer(QWidget* parent) : QWidget(parent), alpha_(this, 0.0) {
  targetHeights_.fill(minBarHeight);
  currentHeights_.fill(minBarHeight);
  for (auto& shown : shownHeights_) shown = std::make_unique<AnimatedValue<qreal>>(this, minBarHeight);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

qreal VexaAudioVisualizer::uniformDraw(qreal low, qreal high) {
  // Seeded on a thread's first draw and kept for that thread, so draws need no lock.
  static thread_local std::mt19937 generator{std::random_device{}()};
  // uniform_real_distribution is half-open; nudging the end makes it closed.
  std::uniform_real_distribution<qreal> distribution(low, std::nextafter(high, std::numeric_limits<qreal>::max()));
  // The nudged end itself may come out, hence the cap: for low and high both 5 the result is
  // exactly 5.
  return std::min(distribution(generator), high);
}

QSize VexaAudioVisualizer::sizeHint() const {
  return {int(barCount * barWidth + (barCount - 1) * barSpacing), int(maxBarHeight)};
}

QRectF VexaAudioVisualizer::barFrame(int i) const {
  qreal x = i * (barWidth + barSpacing);
  qreal height = currentHeights_[i];
  return {x, maxBarHeight - height, barWidth, height};
}

void VexaAudioVisualizer::start() {
  if (timer_) return;
  frameCounter_ = 0;
  alpha_.set(1.0, kFadeInMilliseconds);
  timer_ = new QTimer;
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(kStepMilliseconds);
  QTimer* timer = timer_;
  // The timer has no parent and is its own connection context, so deleting the view does not cut
  // the connection; the lambda must test the QPointer before it touches the view.
  QObject::connect(timer, &QTimer::timeout, timer, [view = QPointer<VexaAudioVisualizer>(this), timer] {
    if (!view) {
      timer->stop();
      timer->deleteLater();
      return;
    }
    view->tick();
  });
  timer->start();
}

void VexaAudioVisualizer::stop() {
  if (timer_) {
    timer_->stop();
    // Deferred deletion keeps the timer valid if stop() is reached from its own signal; clearing
    // timer_ lets start() make a new one.
    timer_->deleteLater();
    timer_ = nullptr;
  }
  targetHeights_.fill(minBarHeight);
  currentHeights_.fill(minBarHeight);
  placeBars(kShrinkMilliseconds);
  alpha_.set(0.0, kFadeOutMilliseconds);
}

void VexaAudioVisualizer::tick() {
  ++frameCounter_;
  // Counting begins at 1, so the first draw comes at step 6 and the bars rest until then.
  if (frameCounter_ % kStepsPerDraw == 0)
    for (auto& target : targetHeights_) target = draw_(minBarHeight, maxBarHeight);
  // With a target of 18, a bar at 3 goes to 7.5, then 10.65: 30 percent of what is left.
  for (int i = 0; i < barCount; ++i)
    currentHeights_[i] += (targetHeights_[i] - currentHeights_[i]) * kEasing;
  // The steps are the motion: each is shown at once.
  placeBars(0);
}

void VexaAudioVisualizer::placeBars(int milliseconds) {
  for (int i = 0; i < barCount; ++i) shownHeights_[i]->set(currentHeights_[i], milliseconds);
}

void VexaAudioVisualizer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(alpha_.shown());
  painter.setPen(Qt::NoPen);
  painter.setBrush(VexaUI::white(0.7));
  qreal bottom = height();
  for (int i = 0; i < barCount; ++i) {
    qreal h = shownHeights_[i]->shown();
    QRectF bar(i * (barWidth + barSpacing), bottom - h, barWidth, h);
    painter.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
  }
}

}  // namespace vexa
