/*
 * Paints rounded cards and the small ring that shows a grant. setLook() only gives the ring's two
 * colours new targets and a duration; paintEvent() draws whatever they show at that moment.
 */
#include "onboarding/status_ring.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/vexa_design.h"

namespace vexa {

void paintBox(QPainter& painter, const QRectF& bounds, qreal radius, const QColor& fill, const QColor& border) {
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the border inside the
  // bounds and sharp. The radius shrinks by the same half to keep the outer corner at `radius`.
  path.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  painter.fillPath(path, fill);
  painter.setPen(QPen(border, 1));
  painter.drawPath(path);
}

void CardView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBox(painter, rect(), VexaUI::cardRadius, VexaUI::surface(), VexaUI::border());
}

StatusRing::StatusRing(QWidget* parent)
    : QWidget(parent), stroke_(this, VexaUI::textTertiary()), fill_(this, Qt::transparent) {
  setFixedSize(kSize, kSize);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StatusRing::setLook(bool on, int milliseconds) {
  QColor faintGreen = VexaUI::success();
  faintGreen.setAlphaF(0.25f);
  stroke_.set(on ? VexaUI::success() : VexaUI::textTertiary(), milliseconds);
  fill_.set(on ? faintGreen : QColor(Qt::transparent), milliseconds);
}

void StatusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF ring(0.5, 0.5, kSize - 1, kSize - 1);
  painter.setBrush(fill_.shown());
  painter.setPen(QPen(stroke_.shown(), 1));
  painter.drawEllipse(ring);
}

}  // namespace vexa
