#pragma once
// The two rows of the Connect page: one line per coding agent that walks the
// user through copying its install message, pasting it and confirming, and
// the card of a checklist item with its status circle and action button.
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "onboarding/status_ring.h"
#include "ui/vexa_button.h"
#include "ui/vexa_design.h"
#include "ui/voice_config_view.h"

namespace vexa {

// A picture drawn scaled to fit its square, corners rounded; empty without one.
class IconView : public QWidget {
 public:
  IconView(std::optional<QPixmap> picture, qreal radius, QWidget* parent = nullptr);
  const std::optional<QPixmap>& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QPixmap> picture_;
  qreal radius_;
};

class AgentCopyRow : public QWidget {
 public:
  static constexpr int kHeight = 40;
  static constexpr int kIconSize = 26;

  AgentCopyRow(const QString& title, const QString& iconName, QWidget* parent = nullptr);

  std::function<void()> onCopy;
  std::function<void()> onMarkedDone;

  // The owner has put the message on the clipboard.
  void markCopied();
  void markDone();

  // The picture "clients/<name>.png" that Vexa carries; none when it has no
  // such picture or it does not load.
  static std::optional<QPixmap> loadIcon(const QString& iconName);

  IconView* iconView() const { return iconView_; }
  OneLineLabel* nameLabel() const { return nameLabel_; }
  VexaButton* copyButton() const { return copyButton_; }
  VexaButton* doneButton() const { return doneButton_; }
  OneLineLabel* doneCheckLabel() const { return doneCheckLabel_; }
  const QString& title() const { return title_; }
  bool hasCopied() const { return hasCopied_; }
  bool isMarkedDone() const { return isMarkedDone_; }

  QSize sizeHint() const override { return {552, kHeight}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layOut();

  IconView* iconView_;
  OneLineLabel* nameLabel_;
  VexaButton* copyButton_;
  VexaButton* doneButton_;
  OneLineLabel* doneCheckLabel_;
  QString title_;
  bool hasCopied_ = false;
  bool isMarkedDone_ = false;
};

class ChecklistRow : public CardView {
 public:
  static constexpr int kHeight = 88;

  ChecklistRow(const QString& title, const QString& hint, std::optional<QString> actionTitle,
               std::function<void()> action, QWidget* parent = nullptr);

  // Turns the circle green, or back, over 0.2 s; the same value changes nothing.
  void setDone(bool done);
  bool done() const { return done_; }

  VexaType::WrappingLabel* titleLabel() const { return titleLabel_; }
  // Its owner may rewrite it; the row places it again.
  VexaType::WrappingLabel* hintLabel() const { return hintLabel_; }
  VexaButton* actionButton() const { return actionButton_; }
  StatusRing* indicator() const { return indicator_; }

  QSize sizeHint() const override { return {552, kHeight}; }
  void layOut();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  VexaType::WrappingLabel* titleLabel_;
  VexaType::WrappingLabel* hintLabel_;
  VexaButton* actionButton_ = nullptr;
  StatusRing* indicator_;
  bool done_ = false;
};

}  // namespace vexa
