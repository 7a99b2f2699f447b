#pragma once
// A colour or a number that a control paints. Like a layer's property, the
// value itself changes at once while the shown value follows it over the
// given time; a time of 0 shows it at once. The animation is a child of the
// control, so a grab can finish it (tests/support/screenshot_harness.h).
#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace vexa {

inline qreal mixed(qreal from, qreal to, qreal t) { return from + (to - from) * t; }

// Premultiplied, so that a fade from clear to white never passes through grey.
inline QColor mixed(const QColor& from, const QColor& to, qreal t) {
  qreal alpha = mixed(from.alphaF(), to.alphaF(), t);
  if (alpha <= 0) return QColor::fromRgbF(0, 0, 0, 0);
  auto channel = [&](qreal a, qreal b) {
    return float(mixed(a * from.alphaF(), b * to.alphaF(), t) / alpha);
  };
  return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                          channel(from.blueF(), to.blueF()), float(alpha));
}

template <class T>
class AnimatedValue {
 public:
  AnimatedValue(QWidget* owner, T initial)
      : owner_(owner), value_(initial), shown_(initial), from_(initial),
        animation_(new QVariantAnimation(owner)) {
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    QObject::connect(animation_, &QVariantAnimation::valueChanged, owner, [this](const QVariant& t) {
      shown_ = mixed(from_, value_, t.toReal());
      owner_->update();
    });
  }
  // The animation goes with the value, before the owner's children go.
  ~AnimatedValue() { delete animation_; }
  AnimatedValue(const AnimatedValue&) = delete;
  AnimatedValue& operator=(const AnimatedValue&) = delete;

  void set(const T& value, int milliseconds) {
    animation_->stop();
    from_ = shown_;
    value_ = value;
    if (milliseconds <= 0 || from_ == value_) {
      shown_ = value_;
      owner_->update();
      return;
    }
    animation_->setDuration(milliseconds);
    animation_->start();
  }

  const T& value() const { return value_; }
  const T& shown() const { return shown_; }
  bool animating() const { return animation_->state() == QAbstractAnimation::Running; }
  int duration() const { return animation_->duration(); }

 private:
  QWidget* owner_;
  T value_;
  T shown_;
  T from_;
  QVariantAnimation* animation_;
};

}  // namespace vexa
