#pragma once
// One box of the onboarding window's pip row: the page's two-digit number,
// its title in small capitals and a thin bar along the top edge, coloured by
// whether the page is still to come, on screen or done.
#include <QRect>
#include <QString>
#include <QWidget>

#include "ui/animated_value.h"

namespace vexa {

class StepPip : public QWidget {
 public:
  enum class State { pending, current, done };

  static constexpr int kHeight = 64;
  static constexpr int kBarHeight = 2;
  static constexpr int kMilliseconds = 200;

  struct Look {
    QColor background, border, index, title, bar;
    bool operator==(const Look&) const = default;
  };
  static Look lookOf(State state);

  StepPip(int index, const QString& title, QWidget* parent = nullptr);

  void setState(State state, bool animated);
  State state() const { return state_; }
  // The colours the pip is settling to.
  Look look() const;

  int indexValue() const { return indexValue_; }
  const QString& indexText() const { return indexText_; }
  const QString& titleText() const { return titleText_; }
  // The bar across the full width of the top edge.
  QRect underlineRect() const { return {0, 0, width(), kBarHeight}; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, kHeight}; }

  static QFont indexFont();
  static QFont titleFont();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int indexValue_;
  State state_ = State::pending;
  QString indexText_;
  QString titleText_;
  AnimatedValue<QColor> background_;
  AnimatedValue<QColor> border_;
  AnimatedValue<QColor> indexColour_;
  AnimatedValue<QColor> titleColour_;
  AnimatedValue<QColor> bar_;
};

}  // namespace vexa
