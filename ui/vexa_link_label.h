#pragma once
// An underlined text link: secondary text at rest, primary text and the hand
// cursor while hovered; it acts on the press itself.
#include <QString>
#include <QWidget>
#include <functional>

#include "ui/press_accessibility.h"

namespace vexa {

class VexaLinkLabel : public QWidget, public AccessiblePressable {
 public:
  VexaLinkLabel(const QString& text, std::function<void()> handler, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  const QColor& colour() const { return colour_; }
  bool hovered() const { return hovered_; }
  static QFont linkFont();
  // The underline takes the text's colour at this alpha.
  static constexpr qreal kUnderlineAlpha = 0.35;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QAccessible::Role accessibilityRole() const override { return QAccessible::Link; }
  QString accessibilityLabel() const override { return text_; }
  bool isAccessibilityEnabled() const override { return true; }
  bool accessibilityPerformPress() override;

 protected:
  bool event(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void restyle(const QColor& colour);

  QString text_;
  std::function<void()> handler_;
  bool hovered_ = false;
  QColor colour_;
};

}  // namespace vexa
