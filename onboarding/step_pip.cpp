/*
 * Draws one box of the pip row and fades its colours from one look to the next. setState turns a
 * state into five colours through lookOf and hands them to five animated values. paintEvent reads
 * their shown() colours, while look() reads value(), the colours being settled to. The texts and
 * fonts don't depend on the state, so a state change never moves anything.
 */
#include "onboarding/step_pip.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "onboarding/status_ring.h"
#include "ui/vexa_design.h"

namespace vexa {

namespace {

constexpr qreal kInset = 18;
constexpr qreal kTrailingInset = 16;
constexpr qreal kIndexTop = 10;
constexpr qreal kTitleGap = 4;
constexpr qreal kTitleKerning = 1.4;
constexpr qreal kTitleLineHeight = 12;

QColor alpha(QColor colour, qreal value) {
  colour.setAlphaF(float(value));
  return colour;
}

}  // namespace

// Pending leaves the switch and takes the last return, so a value outside the three states gets
// the pending look too.
StepPip::Look StepPip::lookOf(State state) {
  switch (state) {
    case State::current:
      return {VexaUI::white(0.05), VexaUI::borderStrong(), VexaUI::textPrimary(), VexaUI::textPrimary(),
              VexaUI::textPrimary()};
    case State::done:
      return {VexaUI::white(0.02), VexaUI::border(), VexaUI::success(), VexaUI::textSecondary(),
              alpha(VexaUI::success(), 0.6)};
    case State::pending:
      break;
  }
  return {Qt::transparent, VexaUI::border(), VexaUI::textTertiary(), VexaUI::textTertiary(), VexaUI::border()};
}

// The number is padded to at least two digits: 5 gives "05", while 123 keeps all three. The
// colours start from the pending look to agree with state_'s default, so a new pip paints
// correctly before any setState.
StepPip::StepPip(int index, const QString& title, QWidget* parent)
    : QWidget(parent),
      indexValue_(index),
      indexText_(QString::asprintf("%02d", index)),
      titleText_(title.toUpper()),
      background_(this, lookOf(State::pending).background),
      border_(this, lookOf(State::pending).border),
      indexColour_(this, lookOf(State::pending).index),
      titleColour_(this, lookOf(State::pending).title),
      bar_(this, lookOf(State::pending).bar) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont StepPip::indexFont() { return VexaType::monospacedSystemFont(22, QFont::DemiBold); }

QFont StepPip::titleFont() {
  QFont font = VexaType::systemFont(10.5, QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, kTitleKerning);
  return font;
}

// Rounded up so that at this width paintEvent has room for the whole title. The minimum width is
// 0, so a layout may go narrower and the title is then elided.
QSize StepPip::sizeHint() const {
  qreal title = QFontMetricsF(titleFont()).horizontalAdvance(titleText_);
  return {int(std::ceil(kInset + title + kTrailingInset)), kHeight};
}

// state_ changes at once even when the colours fade, so state() may be ahead of what is on screen.
void StepPip::setState(State state, bool animated) {
  state_ = state;
  int milliseconds = animated ? kMilliseconds : 0;
  Look look = lookOf(state);
  background_.set(look.background, milliseconds);
  border_.set(look.border, milliseconds);
  indexColour_.set(look.index, milliseconds);
  titleColour_.set(look.title, milliseconds);
  bar_.set(look.bar, milliseconds);
}

StepPip::Look StepPip::look() const {
  return {background_.value(), border_.value(), indexColour_.value(), titleColour_.value(), bar_.value()};
}

void StepPip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBox(painter, rect(), VexaUI::cardRadius, background_.shown(), border_.shown());

  QPainterPath bar;
  // Filled after the box, so it covers the border along the top edge.
  bar.addRoundedRect(QRectF(underlineRect()), 1, 1);
  painter.fillPath(bar, bar_.shown());

  QFontMetricsF indexMetrics(indexFont());
  painter.setFont(indexFont());
  painter.setPen(indexColour_.shown());
  painter.drawText(QPointF(kInset, kIndexTop + indexMetrics.ascent()), indexText_);

  // One line of at most 12 points, cut where the box ends.
  QFontMetricsF titleMetrics(titleFont());
  qreal titleTop = kIndexTop + indexMetrics.height() + kTitleGap;
  qreal available = width() - kInset - kTrailingInset;
  QString shown = titleMetrics.elidedText(titleText_, Qt::ElideRight, available);
  painter.setFont(titleFont());
  painter.setPen(titleColour_.shown());
  // Centres ascent plus descent in the 12-point line: an ascent of 10 and a descent of 3 put the
  // baseline (12 + 10 - 3) / 2 = 9.5 below titleTop.
  qreal baseline = titleTop + (kTitleLineHeight + titleMetrics.ascent() - titleMetrics.descent()) / 2;
  painter.drawText(QPointF(kInset, baseline), shown);
}

}  // namespace vexa
