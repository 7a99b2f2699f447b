#pragma once
// The segmented control of the cloud speech providers: one segment per
// provider, the host told of the user's choice through `onChange`.
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

#include "ui/animated_value.h"

namespace vexa {

// One segment: selected by its switcher, hovered by the pointer, acting on
// the press itself.
class SegmentView : public QWidget {
 public:
  static constexpr int kColourMilliseconds = 180;
  static constexpr qreal kRadius = 6;

  SegmentView(const QString& title, int index, std::function<void(int)> onTap, QWidget* parent = nullptr);

  const QString& title() const { return title_; }
  int index() const { return index_; }
  bool selected() const { return selected_; }
  bool hovered() const { return hovered_; }
  void markSelected(bool selected, bool animated);

  // The look the segment is settling to.
  QColor fill() const { return fill_.value(); }
  QColor borderColour() const { return border_.value(); }
  int borderWidth() const { return selected_ ? 1 : 0; }
  QColor titleColour() const { return titleColour_.value(); }
  bool animating() const { return fill_.animating() || titleColour_.animating(); }
  static QFont titleFont();

  QSize sizeHint() const override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateAppearance(bool animated);

  QString title_;
  int index_;
  std::function<void(int)> onTap_;
  bool selected_ = false;
  bool hovered_ = false;
  AnimatedValue<QColor> fill_;
  AnimatedValue<QColor> border_;
  AnimatedValue<QColor> titleColour_;
};

class ProviderSwitcher : public QWidget {
 public:
  static constexpr int kHeight = 40;
  static constexpr int kInset = 4;

  // Segment 0 starts selected, without animation and without `onChange`.
  explicit ProviderSwitcher(const QStringList& titles, QWidget* parent = nullptr);

  // Called with the new index after the user picks another segment.
  std::function<void(int)> onChange;

  int selectedIndex() const { return selectedIndex_; }
  const std::vector<SegmentView*>& segments() const { return segments_; }

  // The host's own choice: shown at once, never reported through onChange.
  void setSelected(int index);
  // The user's choice.
  void select(int index, bool notify = true);

  // Its width comes from the host; this is only the widest title's share.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refreshSegments(bool animated);

  int selectedIndex_ = 0;
  std::vector<SegmentView*> segments_;
};

}  // namespace vexa
