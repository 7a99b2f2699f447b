/*
 * Lays out two fixed-height onboarding rows by hand and changes them as the user moves on. A press
 * on the copy button only calls onCopy; the row changes when its owner answers with markCopied,
 * which reveals the done button, whose press runs markDone and then onMarkedDone. Both marks set
 * flags, titles and visibility and end in layOut, which places what is not hidden. The checklist
 * row fits its texts between a status ring and an optional button.
 */
#include "onboarding/agent_copy_row.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>

#include "resources/resource.h"

namespace vexa {

namespace {

constexpr int kStackSpacing = 10;

// Width up to `limit`, as much as the label asks for.
void placeLabel(VexaType::WrappingLabel* label, int x, int y, int limit) {
  // The limit turns negative when a row is narrower than its fixed parts; the label then gets
  // width 0 instead of an invalid rectangle.
  int width = std::max(0, std::min(label->sizeHint().width(), limit));
  label->setGeometry(x, y, width, label->heightForWidth(width));
}

}  // namespace

IconView::IconView(std::optional<QPixmap> picture, qreal radius, QWidget* parent)
    : QWidget(parent), picture_(std::move(picture)), radius_(radius) {
  // Presses on the picture go to the widget beneath it, as if the picture were not there.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconView::paintEvent(QPaintEvent*) {
  if (!picture_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), radius_, radius_);
  painter.setClipPath(clip);
  // The whole picture is kept and centred: one of 100 by 50 in a 26 by 26 square is drawn 26 by
  // 13, starting 6.5 from the top. The rounded clip follows the widget, not the fitted picture.
  QSizeF fitted = QSizeF(picture_->size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  painter.drawPixmap(target, *picture_, QRectF(picture_->rect()));
}

AgentCopyRow::AgentCopyRow(const QString& title, const QString& iconName, QWidget* parent)
    : QWidget(parent),
      iconView_(new IconView(loadIcon(iconName), 5, this)),
      nameLabel_(new OneLineLabel(VexaType::body(title, 13, QFont::Normal, VexaUI::textPrimary()), Qt::ElideRight,
                                  this)),
      copyButton_(new VexaButton("Copy install message", VexaButton::Style::ghost, std::nullopt, 30, this)),
      doneButton_(new VexaButton("I pasted it", VexaButton::Style::ghost, std::nullopt, 30, this)),
      doneCheckLabel_(new OneLineLabel(VexaType::body("\u2713 Connected", 13, QFont::Normal, VexaUI::success()),
                                       Qt::ElideNone, this)),
      title_(title) {
  setFixedHeight(kHeight);
  doneButton_->hide();
  doneCheckLabel_->hide();
  copyButton_->onClick = [row = QPointer<AgentCopyRow>(this)] {
    if (row && row->onCopy) row->onCopy();
  };
  doneButton_->onClick = [row = QPointer<AgentCopyRow>(this)] {
    if (!row) return;
    row->markDone();
    // The row is marked first, so the owner's callback already finds the final title and check
    // label. The pointer is tested again because markDone has run since the first test.
    if (row && row->onMarkedDone) row->onMarkedDone();
  };
}

std::optional<QPixmap> AgentCopyRow::loadIcon(const QString& iconName) {
  auto bytes = resources::resource(("clients/" + iconName + ".png").toStdString());
  if (bytes.empty()) return std::nullopt;
  QPixmap picture;
  if (!picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), uint(bytes.size()), "PNG"))
    return std::nullopt;
  return picture;
}

void AgentCopyRow::markCopied() {
  hasCopied_ = true;
  // Once the user has confirmed, a further copy keeps the short title and leaves the done button
  // hidden.
  copyButton_->setTitle(isMarkedDone_ ? "Recopy" : "Copied \u2014 paste into " + title_ + " now");
  if (!isMarkedDone_) doneButton_->show();
  // A new title changes the button's size hint without any resize event, so the row has to be
  // placed again here.
  layOut();
}

void AgentCopyRow::markDone() {
  isMarkedDone_ = true;
  doneCheckLabel_->show();
  doneButton_->hide();
  copyButton_->setTitle("Recopy");
  layOut();
}

void AgentCopyRow::resizeEvent(QResizeEvent*) { layOut(); }

void AgentCopyRow::layOut() {
  int middle = height() / 2;
  iconView_->setGeometry(2, middle - kIconSize / 2, kIconSize, kIconSize);
  // The stack, right to left: the copy button, then whatever else shows.
  int right = width();
  int stackLeft = right;
  for (QWidget* item : {static_cast<QWidget*>(copyButton_), static_cast<QWidget*>(doneButton_),
                        static_cast<QWidget*>(doneCheckLabel_)}) {
    // Looks at the widget's own hidden flag, not at whether it is on screen, so the placing also
    // holds before the row is first shown.
    if (item->isHidden()) continue;
    QSize size = item->sizeHint();
    // The gap comes before every item but the first. In a row 552 wide, a copy button of 150
    // starts at 402 and a done button of 90 at 402 - 10 - 90 = 302.
    if (stackLeft != right) stackLeft -= kStackSpacing;
    stackLeft -= size.width();
    item->setGeometry(stackLeft, middle - size.height() / 2, size.width(), size.height());
  }
  // QRect::right() is the last column inside, hence the 1 before the gap of 12: the name starts at
  // 2 + 26 + 12 = 40.
  int nameLeft = iconView_->geometry().right() + 1 + 12;
  QSize name = nameLabel_->sizeHint();
  // The name gives way to the buttons: it gets what is left up to 12 before the stack, down to
  // nothing.
  int nameWidth = std::max(0, std::min(name.width(), stackLeft - 12 - nameLeft));
  nameLabel_->setGeometry(nameLeft, middle - name.height() / 2, nameWidth, name.height());
}

ChecklistRow::ChecklistRow(const QString& title, const QString& hint, std::optional<QString> actionTitle,
                           std::function<void()> action, QWidget* parent)
    : CardView(parent),
      titleLabel_(new VexaType::WrappingLabel(VexaType::body(title, 14.5, QFont::DemiBold, VexaUI::textPrimary()),
                                              Qt::AlignLeft, 360, this)),
      hintLabel_(new VexaType::WrappingLabel(VexaType::body(hint, 13, QFont::Normal, VexaUI::textPrimary()),
                                             Qt::AlignLeft, 360, this)),
      indicator_(new StatusRing(this)) {
  setFixedHeight(kHeight);
  if (actionTitle) {
    actionButton_ = new VexaButton(*actionTitle, VexaButton::Style::primary, std::nullopt, 32, this);
    // A title without an action still gives a button; pressing it does nothing.
    actionButton_->onClick = [action = std::move(action)] {
      if (action) action();
    };
  }
}

void ChecklistRow::setDone(bool done) {
  // Without this, repeating the same value would start the ring's change over again.
  if (done == done_) return;
  done_ = done;
  indicator_->setLook(done, StatusRing::kMilliseconds);
}

void ChecklistRow::resizeEvent(QResizeEvent*) { layOut(); }

void ChecklistRow::layOut() {
  indicator_->move(16, (height() - StatusRing::kSize) / 2);
  int textLeft = 16 + StatusRing::kSize + 14;
  int textRight = width() - 16;
  if (actionButton_) {
    QSize button = actionButton_->sizeHint();
    int buttonLeft = width() - 14 - button.width();
    actionButton_->setGeometry(buttonLeft, (height() - button.height()) / 2, button.width(), button.height());
    // Without a button the text may run to 16 from the right edge; with one it stops 12 before it.
    textRight = buttonLeft - 12;
  }
  int limit = std::min(360, textRight - textLeft);
  placeLabel(titleLabel_, textLeft, 16, limit);
  // Needs the title placed first, since the hint starts 4 below its bottom edge, wherever the
  // title's wrapping puts that.
  placeLabel(hintLabel_, textLeft, titleLabel_->geometry().bottom() + 1 + 4, limit);
}

}  // namespace vexa
