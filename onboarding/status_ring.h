#pragma once
// The small parts the onboarding cards share: the card itself and the status
// ring at its left, which turns green with a faint green fill when its item
// is done or granted.
#include <QWidget>

#include "ui/animated_value.h"

class QPainter;

namespace vexa {

// A rounded box filled and bordered, the one-point border inside its bounds
// as a layer draws it.
void paintBox(QPainter& painter, const QRectF& bounds, qreal radius, const QColor& fill, const QColor& border);

// A rounded card: the raised surface, a one-point border inside its bounds.
class CardView : public QWidget {
 public:
  explicit CardView(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class StatusRing : public QWidget {
 public:
  static constexpr int kSize = 14;
  static constexpr int kMilliseconds = 200;

  explicit StatusRing(QWidget* parent = nullptr);

  // The done look or the pending one, over `milliseconds` (0: at once).
  void setLook(bool on, int milliseconds);
  // The colours the ring is settling to.
  QColor stroke() const { return stroke_.value(); }
  QColor fill() const { return fill_.value(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AnimatedValue<QColor> stroke_;
  AnimatedValue<QColor> fill_;
};

}  // namespace vexa
