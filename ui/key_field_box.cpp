/*
 * Draws a rounded box around a password field and brightens its border and fill while the field is
 * being edited. The box filters its field's events and turns focus changes into new targets for
 * two animated colours, which repaint the box as they move. Painting uses the colours shown at
 * that moment, so a change made midway blends on from there.
 */
#include "ui/key_field_box.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "ui/vexa_design.h"

namespace vexa {

VexaSecureField::VexaSecureField(QWidget* parent) : QLineEdit(parent) { applyStyle(); }

QFont VexaSecureField::fieldFont() { return VexaType::monospacedSystemFont(12, QFont::Normal); }

void VexaSecureField::applyStyle() {
  setEchoMode(QLineEdit::Password);
  setFrame(false);
  setAutoFillBackground(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setFont(fieldFont());
  QPalette colours = palette();
  // The insertion point takes the text's colour; no base is drawn, so the
  // box's fill shows through.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Text, VexaUI::textPrimary());
    colours.setColor(group, QPalette::Base, Qt::transparent);
    colours.setColor(group, QPalette::Window, Qt::transparent);
    colours.setColor(group, QPalette::PlaceholderText, VexaUI::textFaint());
  }
  setPalette(colours);
  setTextMargins(0, 0, 0, 0);
  setContentsMargins(0, 0, 0, 0);
}

KeyFieldBox::KeyFieldBox(QWidget* parent)
    : QWidget(parent),
      field_(new VexaSecureField(this)),
      fill_(this, VexaUI::surface()),
      border_(this, VexaUI::border()) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->addWidget(field_);
  setFixedHeight(kHeight);
  // Only this box's own field moves its look; other fields leave it be.
  field_->installEventFilter(this);
}

void KeyFieldBox::setPlaceholder(const QString& text) {
  field_->setPlaceholderText(text);
}

bool KeyFieldBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    if (event->type() == QEvent::FocusIn) editingDidBegin();
    // Editing goes on while another window or a popup has the keyboard.
    auto reason = event->type() == QEvent::FocusOut ? static_cast<QFocusEvent*>(event)->reason()
                                                    : Qt::OtherFocusReason;
    // Tabbing to another field dims the box, while switching windows leaves it lit.
    if (event->type() == QEvent::FocusOut && reason != Qt::ActiveWindowFocusReason &&
        reason != Qt::PopupFocusReason)
      editingDidEnd();
  }
  // The base filter lets the event through, so the field still handles its own focus.
  return QWidget::eventFilter(watched, event);
}

void KeyFieldBox::editingDidBegin() {
  border_.set(VexaUI::borderStrong(), kColourMilliseconds);
  fill_.set(VexaUI::surfaceRaised(), kColourMilliseconds);
}

void KeyFieldBox::editingDidEnd() {
  border_.set(VexaUI::border(), kColourMilliseconds);
  fill_.set(VexaUI::surface(), kColourMilliseconds);
}

void KeyFieldBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the whole line inside the
  // widget. The radius shrinks by the same half, which leaves the outer edge at cardRadius.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), VexaUI::cardRadius - 0.5,
                      VexaUI::cardRadius - 0.5);
  painter.fillPath(path, fill_.shown());
  painter.setPen(QPen(border_.shown(), 1));
  painter.drawPath(path);
}

}  // namespace vexa
