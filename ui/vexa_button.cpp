/*
 * Turns pointer events and accessibility presses into calls of onClick, and paints the button's
 * current state. The event handlers change hovered_ and pressed_, then refreshAppearance() picks
 * the matching alphas and sets the animated fill and border that paintEvent() reads. Being
 * disabled is no part of that choice: it dims the whole painting through alphaValue() and blocks
 * clicks.
 */
#include "ui/vexa_button.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>

#include "base/main_queue.h"
#include "ui/vexa_design.h"

namespace vexa {

namespace {

// White alphas for one style. The constants below fill the fields by position, so their order
// matters.
struct Look {
  qreal pressedFill, hoveredFill, restingFill, hoveredBorder, border;
};

// White at these alphas; an alpha of 0 is the clear colour.
constexpr Look kPrimary{0.16, 0.12, 0.09, 0.22, 0.16};
constexpr Look kGhost{0.08, 0.05, 0, 0.40, 0.28};

// Qt::transparent is black at alpha 0 and so does not compare equal to white at alpha 0.
QColor whiteOrClear(qreal alpha) { return alpha > 0 ? VexaUI::white(alpha) : QColor(Qt::transparent); }

}  // namespace

VexaButton::VexaButton(const QString& title, Style style, std::optional<qreal> width, qreal height,
                       QWidget* parent)
    : QWidget(parent),
      title_(title),
      style_(style),
      width_(width),
      height_(height),
      fill_(this, Qt::transparent),
      border_(this, Qt::transparent) {
  installPressAccessibility();
  setFocusPolicy(Qt::NoFocus);
  setFixedHeight(int(std::lround(height)));
  if (width)
    setFixedWidth(int(std::lround(*width)));
  else
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The first look is there at once; only the changes after it animate.
  refreshAppearance(0);
  refreshCursor();
}

QFont VexaButton::titleFont() { return VexaType::systemFont(12.5, QFont::DemiBold); }

void VexaButton::setTitle(const QString& title) {
  title_ = title;
  updateGeometry();
  // Inside a parent, updateGeometry() lets the layout ask for the new size; a button without a
  // parent has no layout and must resize itself.
  if (!width_ && !parentWidget()) adjustSize();
  update();
}

void VexaButton::setButtonEnabled(bool enabled) {
  isButtonEnabled_ = enabled;
  refreshCursor();
  refreshAppearance();
  // The fill and border may be unchanged here, but the opacity read at paint time is not, so a
  // repaint is asked for.
  update();
}

QSize VexaButton::sizeHint() const {
  qreal width = width_ ? *width_ : QFontMetricsF(titleFont()).horizontalAdvance(title_) + 2 * kTitleInset;
  return {int(std::ceil(width)), int(std::lround(height_))};
}

void VexaButton::refreshAppearance(int milliseconds) {
  const Look& look = style_ == Style::primary ? kPrimary : kGhost;
  // Pressing outranks hovering for the fill and does not touch the border: a primary button
  // pressed before any enter has fill 0.16 and border 0.16.
  qreal fill = pressed_ ? look.pressedFill : hovered_ ? look.hoveredFill : look.restingFill;
  qreal border = hovered_ ? look.hoveredBorder : look.border;
  fill_.set(whiteOrClear(fill), milliseconds);
  border_.set(whiteOrClear(border), milliseconds);
}

void VexaButton::refreshCursor() {
  if (isButtonEnabled_)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
}

void VexaButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  refreshAppearance();
}

void VexaButton::leaveEvent(QEvent*) {
  // Leaving cancels a press: its release fires nothing.
  hovered_ = false;
  pressed_ = false;
  refreshAppearance();
}

void VexaButton::mousePressEvent(QMouseEvent* event) {
  // Accepted even when the press is ignored, so that it does not go on to the parent widget.
  event->accept();
  if (event->button() != Qt::LeftButton || !isButtonEnabled_) return;
  pressed_ = true;
  refreshAppearance();
}

void VexaButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  // The press is cleared before onClick runs, so the callback sees the button already back in its
  // hovered or resting look.
  bool wasPressed = pressed_;
  pressed_ = false;
  refreshAppearance();
  if (!wasPressed || !isButtonEnabled_) return;
  // Qt sends the release to the widget that took the press even when the pointer is elsewhere, so
  // the position has to be checked.
  if (rect().contains(event->position().toPoint()) && onClick) onClick();
}

void VexaButton::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

bool VexaButton::accessibilityPerformPress() {
  if (!isButtonEnabled_) return false;
  // Posted so that the accessibility call returns before the action runs; the QPointer covers a
  // button deleted in between.
  base::MainQueue::post([button = QPointer<VexaButton>(this)] {
    if (button && button->onClick) button->onClick();
  });
  return true;
}

void VexaButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(alphaValue());
  // The border lies inside the bounds, as a layer's does.
  QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // A 1-pixel pen centred on a path inset by 0.5 fills the outermost pixel; the radius shrinks by
  // the same half to keep the outer corner at controlRadius.
  QPainterPath path;
  path.addRoundedRect(box, VexaUI::controlRadius - 0.5, VexaUI::controlRadius - 0.5);
  painter.fillPath(path, fill_.shown());
  painter.setPen(QPen(border_.shown(), 1));
  painter.drawPath(path);
  painter.setFont(titleFont());
  painter.setPen(VexaUI::textPrimary());
  painter.drawText(QRectF(rect()).adjusted(kTitleInset, 0, -kTitleInset, 0), Qt::AlignCenter, title_);
}

}  // namespace vexa
