/*
 * Draws underlined text and runs a handler when pressed. Mouse presses call the handler at once,
 * while accessibility presses queue it on the main queue. Show, reparent, enter and leave events
 * all go through `restyle`, which stores the colour that the next paint uses for both text and
 * underline.
 */
#include "ui/vexa_link_label.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <cmath>

#include "base/main_queue.h"
#include "ui/vexa_design.h"

namespace vexa {

VexaLinkLabel::VexaLinkLabel(const QString& text, std::function<void()> handler, QWidget* parent)
    : QWidget(parent), text_(text), handler_(std::move(handler)), colour_(VexaUI::textPrimary()) {
  installPressAccessibility();
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // A parent passed here was set inside QWidget's constructor, before this class's `event` could
  // see the change, so the resting colour is applied by hand.
  if (parent) restyle(VexaUI::textSecondary());
}

QFont VexaLinkLabel::linkFont() { return VexaType::systemFont(12, QFont::Medium); }

QSize VexaLinkLabel::sizeHint() const {
  QFontMetricsF metrics(linkFont());
  // Rounds up so that a fractional width, say 120.3, gets 121 pixels and the last glyph is not
  // cut.
  return {int(std::ceil(metrics.horizontalAdvance(text_))), int(std::ceil(metrics.height()))};
}

void VexaLinkLabel::restyle(const QColor& colour) {
  colour_ = colour;
  update();
}

bool VexaLinkLabel::event(QEvent* event) {
  // Moving into a window (or out of one) is the link's resting look.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
    restyle(VexaUI::textSecondary());
  return QWidget::event(event);
}

void VexaLinkLabel::enterEvent(QEnterEvent*) {
  hovered_ = true;
  restyle(VexaUI::textPrimary());
  setCursor(Qt::PointingHandCursor);
}

void VexaLinkLabel::leaveEvent(QEvent*) {
  hovered_ = false;
  restyle(VexaUI::textSecondary());
  unsetCursor();
}

void VexaLinkLabel::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // An empty `std::function` throws when called, hence the test.
  if (event->button() == Qt::LeftButton && handler_) handler_();
}

void VexaLinkLabel::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

bool VexaLinkLabel::accessibilityPerformPress() {
  // The guarded pointer turns null if the link is deleted before the queue runs.
  base::MainQueue::post([link = QPointer<VexaLinkLabel>(this)] {
    if (link && link->handler_) link->handler_();
  });
  return true;
}

void VexaLinkLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QFont font = linkFont();
  QFontMetricsF metrics(font);
  painter.setFont(font);
  painter.setPen(colour_);
  qreal baseline = metrics.ascent();
  painter.drawText(QPointF(0, baseline), text_);
  // Qt underlines in the text's own colour; this one is fainter.
  QColor underline = colour_;
  // Replaces the alpha instead of scaling it, so text at 0.65 still gets an underline at 0.35.
  underline.setAlphaF(kUnderlineAlpha);
  // Centres the line on a pixel row to keep a one-pixel stroke sharp: 12.7 becomes 12.5.
  qreal y = std::floor(baseline + metrics.underlinePos()) + 0.5;
  painter.setPen(QPen(underline, std::max<qreal>(1, metrics.lineWidth())));
  painter.drawLine(QPointF(0, y), QPointF(metrics.horizontalAdvance(text_), y));
}

}  // namespace vexa
