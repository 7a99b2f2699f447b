#pragma once
// The rounded box that holds a masked API key field and takes a focus look
// while that field is being edited.
#include <QLineEdit>
#include <QWidget>

#include "ui/animated_value.h"

namespace vexa {

// A masked field without frame or fill of its own: the box around it draws
// both, also behind the text while the user types.
class VexaSecureField : public QLineEdit {
 public:
  explicit VexaSecureField(QWidget* parent = nullptr);
  void applyStyle();
  static QFont fieldFont();
};

class KeyFieldBox : public QWidget {
 public:
  static constexpr int kHeight = 50;
  static constexpr int kColourMilliseconds = 180;

  explicit KeyFieldBox(QWidget* parent = nullptr);

  VexaSecureField* field() const { return field_; }
  void setPlaceholder(const QString& text);

  // The look the box is settling to.
  QColor fill() const { return fill_.value(); }
  QColor borderColour() const { return border_.value(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void editingDidBegin();
  void editingDidEnd();

  VexaSecureField* field_;
  AnimatedValue<QColor> fill_;
  AnimatedValue<QColor> border_;
};

}  // namespace vexa
