#pragma once
// The button of every action in Vexa's windows: a lightly filled `primary`
// or a bordered `ghost`, painted from the design tokens, acting on a click
// that begins and ends inside it, or on an accessibility press.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/animated_value.h"
#include "ui/press_accessibility.h"

namespace vexa {

class VexaButton : public QWidget, public AccessiblePressable {
 public:
  enum class Style { primary, ghost };

  static constexpr int kColourMilliseconds = 140;
  static constexpr qreal kDisabledAlpha = 0.45;
  static constexpr int kTitleInset = 18;

  // Without a width the button is as wide as its title plus both insets.
  VexaButton(const QString& title, Style style, std::optional<qreal> width, qreal height,
             QWidget* parent = nullptr);

  std::function<void()> onClick;

  void setTitle(const QString& title);
  const QString& title() const { return title_; }
  Style style() const { return style_; }

  bool isButtonEnabled() const { return isButtonEnabled_; }
  void setButtonEnabled(bool enabled);

  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  // The look the button is settling to; the paint follows over 0.14 s.
  QColor fill() const { return fill_.value(); }
  QColor borderColour() const { return border_.value(); }
  qreal alphaValue() const { return isButtonEnabled_ ? 1.0 : kDisabledAlpha; }
  static QFont titleFont();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QAccessible::Role accessibilityRole() const override { return QAccessible::Button; }
  QString accessibilityLabel() const override { return title_; }
  bool isAccessibilityEnabled() const override { return isButtonEnabled_; }
  bool accessibilityPerformPress() override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refreshAppearance(int milliseconds = kColourMilliseconds);
  void refreshCursor();

  bool isButtonEnabled_ = true;
  QString title_;
  Style style_;
  std::optional<qreal> width_;
  qreal height_;
  bool hovered_ = false;
  bool pressed_ = false;
  AnimatedValue<QColor> fill_;
  AnimatedValue<QColor> border_;
};

}  // namespace vexa
