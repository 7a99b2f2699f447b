/*
 * Draws a row of equally wide segments, one of which is selected, and tells the host when the user
 * picks another. A press on a segment calls back into the switcher's select, which stores the
 * index, refreshes the segments and then calls onChange. The index in the switcher is the source
 * of truth; each segment holds a copy as a flag and derives its colours from that flag and the
 * pointer.
 */
#include "ui/provider_switcher.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/vexa_design.h"

namespace vexa {

SegmentView::SegmentView(const QString& title, int index, std::function<void(int)> onTap, QWidget* parent)
    : QWidget(parent),
      title_(title),
      index_(index),
      onTap_(std::move(onTap)),
      fill_(this, Qt::transparent),
      border_(this, Qt::transparent),
      titleColour_(this, VexaUI::textSecondary()) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

QFont SegmentView::titleFont() { return VexaType::systemFont(12, QFont::Medium); }

// Adds 24 pixels of room to the rounded-up title width: a title 40.2 wide gives 41 + 24 = 65.
QSize SegmentView::sizeHint() const {
  QFontMetricsF metrics(titleFont());
  return {int(std::ceil(metrics.horizontalAdvance(title_))) + 24, int(std::ceil(metrics.height()))};
}

void SegmentView::markSelected(bool selected, bool animated) {
  selected_ = selected;
  updateAppearance(animated);
}

// Selection wins over hover, so the pointer does not change a selected segment. The hover flag is
// still kept: a segment that loses the selection under the pointer falls back to the hover look.
void SegmentView::updateAppearance(bool animated) {
  int milliseconds = animated ? kColourMilliseconds : 0;
  if (selected_) {
    fill_.set(VexaUI::white(0.09), milliseconds);
    border_.set(VexaUI::white(0.14), milliseconds);
  } else {
    fill_.set(hovered_ ? VexaUI::white(0.04) : QColor(Qt::transparent), milliseconds);
    border_.set(Qt::transparent, milliseconds);
  }
  titleColour_.set(selected_ || hovered_ ? VexaUI::textPrimary() : VexaUI::textSecondary(), milliseconds);
}

void SegmentView::enterEvent(QEnterEvent*) {
  hovered_ = true;
  updateAppearance(true);
}

void SegmentView::leaveEvent(QEvent*) {
  hovered_ = false;
  updateAppearance(true);
}

void SegmentView::mousePressEvent(QMouseEvent* event) {
  // Accepting keeps the press from travelling on to the parent widgets.
  event->accept();
  if (event->button() == Qt::LeftButton && onTap_) onTap_(index_);
}

void SegmentView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void SegmentView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  if (selected_) {
    // Half a pixel inward, so that the one-pixel border lies wholly inside the widget; the radius
    // shrinks by the same amount.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
    painter.fillPath(path, fill_.shown());
    painter.setPen(QPen(border_.shown(), 1));
    painter.drawPath(path);
  } else {
    path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(path, fill_.shown());
  }
  painter.setFont(titleFont());
  painter.setPen(titleColour_.shown());
  painter.drawText(rect(), Qt::AlignCenter, title_);
}

ProviderSwitcher::ProviderSwitcher(const QStringList& titles, QWidget* parent) : QWidget(parent) {
  auto* stack = new QHBoxLayout(this);
  stack->setContentsMargins(kInset, kInset, kInset, kInset);
  stack->setSpacing(0);
  setFixedHeight(kHeight);
  // Turns null once the switcher is destroyed, so a late tap does nothing.
  QPointer<ProviderSwitcher> self(this);
  for (int i = 0; i < titles.size(); ++i) {
    auto* segment = new SegmentView(titles[i], i, [self](int index) {
      if (self) self->select(index, true);
    });
    // Ignored makes the layout disregard the title's width, which would otherwise upset the equal
    // shares.
    segment->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    segments_.push_back(segment);
    // Equal stretch: every segment gets the same width.
    stack->addWidget(segment, 1);
  }
  // Called directly because select(0) would return early: index 0 is already the stored one.
  refreshSegments(false);
}

// Gives each segment the widest title's room: three segments with a widest hint of 90 need 3 * 90
// + 2 * 4 = 278.
QSize ProviderSwitcher::sizeHint() const {
  int widest = 0;
  for (auto* segment : segments_) widest = std::max(widest, segment->sizeHint().width());
  return {widest * int(segments_.size()) + 2 * kInset, kHeight};
}

void ProviderSwitcher::select(int index, bool notify) {
  if (index < 0 || index >= int(segments_.size()) || index == selectedIndex_) return;
  selectedIndex_ = index;
  refreshSegments(true);
  // Comes last, so the host already finds the new index and looks inside its callback.
  if (notify && onChange) onChange(index);
}

// Unlike select, it does not skip the current index: the looks are applied again with a duration
// of 0.
void ProviderSwitcher::setSelected(int index) {
  if (index < 0 || index >= int(segments_.size())) return;
  selectedIndex_ = index;
  refreshSegments(false);
}

void ProviderSwitcher::refreshSegments(bool animated) {
  for (auto* segment : segments_) segment->markSelected(segment->index() == selectedIndex_, animated);
}

void ProviderSwitcher::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), VexaUI::controlRadius - 0.5,
                      VexaUI::controlRadius - 0.5);
  painter.fillPath(path, VexaUI::surface());
  painter.setPen(QPen(VexaUI::border(), 1));
  painter.drawPath(path);
}

}  // namespace vexa
