/*
 * Lays out and paints the onboarding cards and the switch one of them carries. The shared card
 * places its ring, its right-hand controls and then its two texts, asking the derived row for the
 * controls and cutting the texts to the room left. Setters change state first and lay out
 * afterwards, because the visible control decides that room. Clicks travel outwards through
 * closures: the button and the switch call their row, and the row calls its user.
 */
#include "onboarding/permission_row.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>

namespace vexa {

namespace {

constexpr int kRingLeading = 16;
constexpr int kTextLeading = kRingLeading + StatusRing::kSize + 14;
constexpr int kNameTop = 13;
constexpr int kControlGap = 12;

StyledText statusWord(const QString& text, const QColor& colour) { return VexaType::eyebrow(text, colour); }

// The card holds one line of each: a longer text ends in an ellipsis rather
// than running out of the card.
void fitOneLine(VexaType::WrappingLabel* label, const StyledText& full, int limit) {
  // The label may hold a cut text from an earlier, narrower layout, so the full one goes back
  // before measuring; a card that grows thus regains its words.
  if (label->text().text != full.text) label->setText(full);
  // A limit below zero, on a very narrow card, becomes width 0.
  int width = std::max(0, std::min(label->sizeHint().width(), limit));
  if (label->lineCount(width) > 1) {
    StyledText cut = full;
    // Line breaks and runs of spaces are collapsed first, as the result has to fit on one line.
    cut.text = QFontMetricsF(full.font).elidedText(full.text.simplified(), Qt::ElideRight, width);
    label->setText(cut);
  }
  label->resize(width, label->heightForWidth(width));
}

}  // namespace

// The full texts are read back from the labels, which works because the labels are declared, and
// so initialised, before them. Nothing is laid out here: rightControls() is pure virtual and the
// derived row does not exist yet.
RowCard::RowCard(const QString& name, const QString& desc, QWidget* parent)
    : CardView(parent),
      nameLabel_(new VexaType::WrappingLabel(VexaType::body(name, 13, QFont::DemiBold, VexaUI::textPrimary()),
                                             Qt::AlignLeft, 320, this)),
      descLabel_(new VexaType::WrappingLabel(VexaType::body(desc, 11.5, QFont::Normal, VexaUI::textSecondary()),
                                             Qt::AlignLeft, 340, this)),
      indicator_(new StatusRing(this)),
      name_(nameLabel_->text()),
      desc_(descLabel_->text()) {
  setFixedHeight(kHeight);
}

void RowCard::resizeEvent(QResizeEvent*) { layOut(); }

void RowCard::setDescription(const QString& desc) {
  if (desc_.text == desc) return;
  // Only the text changes, so font and colour stay; layOut() passes it to the label.
  desc_.text = desc;
  layOut();
}

void RowCard::layOut() {
  indicator_->move(kRingLeading, (height() - StatusRing::kSize) / 2);
  int controlLeft = width();
  for (auto [control, trailing] : rightControls()) {
    QSize size = control->sizeHint();
    // On a 552 wide card a 90 by 26 button with trailing 14 gets x = 552 - 14 - 90 = 448 and y =
    // (66 - 26) / 2 = 20.
    control->setGeometry(width() - trailing - size.width(), (height() - size.height()) / 2, size.width(),
                         size.height());
    // Hidden controls are placed but take no room from the text. isHidden() tells a control hidden
    // on purpose from one whose window is not shown yet, which isVisible() would not.
    if (!control->isHidden()) controlLeft = std::min(controlLeft, control->x());
  }
  // Text never runs under the control at the right.
  int limit = controlLeft - kControlGap - kTextLeading;
  fitOneLine(nameLabel_, name_, limit);
  nameLabel_->move(kTextLeading, kNameTop);
  fitOneLine(descLabel_, desc_, limit);
  // QRect's bottom() is one less than the real lower edge, hence the 1; the 2 is the gap. A name
  // 16 high at 13 has bottom 28, so the description starts at 31.
  descLabel_->move(kTextLeading, nameLabel_->geometry().bottom() + 1 + 2);
}

PermissionRow::PermissionRow(const QString& name, const QString& desc, QWidget* parent)
    : RowCard(name, desc, parent),
      statusLabel_(new VexaType::WrappingLabel(statusWord("Pending", VexaUI::textTertiary()), Qt::AlignLeft, 10000,
                                               this)) {
  // Presses on the word fall through to the card, so its tap handler works there too.
  statusLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PermissionRow::setAction(const QString& title) {
  if (actionButton_) {
    actionButton_->setTitle(title);
    // A new title can change the button's width, and with it the room for the texts.
    layOut();
    return;
  }
  actionButton_ = new VexaButton(title, VexaButton::Style::primary, std::nullopt, 26, this);
  // onAction is looked up at the click, so it may be set or replaced after the button is made; the
  // guarded pointer covers a row that is already gone.
  actionButton_->onClick = [row = QPointer<PermissionRow>(this)] {
    if (row && row->onAction) row->onAction();
  };
  refreshVisibility();
}

void PermissionRow::setStatus(bool granted, const QString& text, const QColor& colour) {
  // The ring is touched only when the state changes, while word and colour are renewed on each
  // call.
  if (granted != granted_) {
    granted_ = granted;
    indicator()->setLook(granted, StatusRing::kMilliseconds);
  }
  statusLabel_->setText(statusWord(text, colour));
  refreshVisibility();
}

void PermissionRow::setGranted(bool granted) {
  if (granted)
    setStatus(true, "Granted", VexaUI::success());
  else
    setStatus(false, "Pending", VexaUI::textTertiary());
}

void PermissionRow::refreshVisibility() {
  // Without a button the word is always shown. With one, the button shows until access is granted
  // and the word takes its place afterwards.
  if (actionButton_) actionButton_->setVisible(!granted_);
  statusLabel_->setVisible(granted_ || !actionButton_);
  layOut();
}

void PermissionRow::setOnTap(std::function<void()> onTap) {
  onTap_ = std::move(onTap);
  if (onTap_)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
}

void PermissionRow::mousePressEvent(QMouseEvent* event) {
  // Without a handler the base class ignores the press, which lets it go on to the parent. With
  // one, any mouse button triggers it, on press and not on release.
  if (!onTap_) return QWidget::mousePressEvent(event);
  event->accept();
  onTap_();
}

std::vector<std::pair<QWidget*, int>> PermissionRow::rightControls() const {
  std::vector<std::pair<QWidget*, int>> controls{{statusLabel_, 18}};
  if (actionButton_) controls.push_back({actionButton_, 14});
  return controls;
}

VexaSwitch::VexaSwitch(QWidget* parent)
    : QWidget(parent), knob_(this, 0.0), track_(this, VexaUI::white(0.14)) {
  setFixedSize(kWidth, kHeight);
  setCursor(Qt::PointingHandCursor);
}

void VexaSwitch::setOn(bool on) {
  // The state changes at once and only the drawing is animated, so isOn() gives the new value
  // while the knob still moves.
  on_ = on;
  QColor track = VexaUI::success();
  track.setAlphaF(0.75f);
  knob_.set(on ? 1.0 : 0.0, StatusRing::kMilliseconds);
  track_.set(on ? track : VexaUI::white(0.14), StatusRing::kMilliseconds);
}

void VexaSwitch::mousePressEvent(QMouseEvent* event) {
  event->accept();
  pressed_ = event->button() == Qt::LeftButton;
}

void VexaSwitch::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // The press is used up whatever follows, so releasing outside the switch cancels the click. The
  // flip comes before onFlip, whose handler can then read the new state.
  bool wasPressed = std::exchange(pressed_, false);
  if (!wasPressed || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  setOn(!on_);
  if (onFlip) onFlip();
}

void VexaSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in on each side keeps the 1 wide outline inside the widget.
  QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  qreal radius = track.height() / 2;
  painter.setPen(QPen(VexaUI::borderStrong(), 1));
  painter.setBrush(track_.shown());
  painter.drawRoundedRect(track, radius, radius);
  constexpr qreal inset = 2;
  qreal diameter = height() - 2 * inset;
  // The knob is 22 - 4 = 18 wide and travels 38 - 4 - 18 = 16, so its left edge runs from 2 when
  // off to 18 when on.
  qreal travel = width() - 2 * inset - diameter;
  QRectF knob(inset + travel * knob_.shown(), inset, diameter, diameter);
  painter.setPen(Qt::NoPen);
  painter.setBrush(VexaUI::textPrimary());
  painter.drawEllipse(knob);
}

LaunchAtLoginRow::LaunchAtLoginRow(const QString& name, const QString& desc, QWidget* parent)
    : RowCard(name, desc, parent), toggle_(new VexaSwitch(this)) {
  toggle_->onFlip = [row = QPointer<LaunchAtLoginRow>(this)] {
    if (row) row->toggleChanged(row->toggle_);
  };
}

void LaunchAtLoginRow::setOn(bool on) {
  toggle_->setOn(on);
  // Restyled on every call, so the ring never drifts from the switch.
  indicator()->setLook(on, StatusRing::kMilliseconds);
}

void LaunchAtLoginRow::toggleChanged(VexaSwitch* sender) {
  bool on = sender->isOn();
  // The switch has already flipped itself; this brings the ring along. onToggle comes last, so a
  // handler that calls setOn() to revert the change has the final word.
  setOn(on);
  if (onToggle) onToggle(on);
}

std::vector<std::pair<QWidget*, int>> LaunchAtLoginRow::rightControls() const { return {{toggle_, 18}}; }

}  // namespace vexa
