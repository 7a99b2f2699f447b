#pragma once
// Two cards of the onboarding pages: one system permission with its status
// ring and, at the right, a status word or an action button; and the
// launch-at-login card with a switch. They check nothing themselves: their
// users set their state and hear of clicks through closures.
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "onboarding/status_ring.h"
#include "ui/animated_value.h"
#include "ui/vexa_button.h"
#include "ui/vexa_design.h"

namespace vexa {

// The card both rows share: ring, name, description and a control at the
// right, placed again whenever one of them changes.
class RowCard : public CardView {
 public:
  static constexpr int kHeight = 66;

  VexaType::WrappingLabel* nameLabel() const { return nameLabel_; }
  VexaType::WrappingLabel* descLabel() const { return descLabel_; }
  StatusRing* indicator() const { return indicator_; }

  QSize sizeHint() const override { return {552, kHeight}; }
  void layOut();
  // Another description in the same style.
  void setDescription(const QString& desc);

 protected:
  RowCard(const QString& name, const QString& desc, QWidget* parent);
  void resizeEvent(QResizeEvent* event) override;
  // The control at the right and how far its trailing edge stays from the card's.
  virtual std::vector<std::pair<QWidget*, int>> rightControls() const = 0;

 private:
  VexaType::WrappingLabel* nameLabel_;
  VexaType::WrappingLabel* descLabel_;
  StatusRing* indicator_;
  StyledText name_;
  StyledText desc_;
};

class PermissionRow : public RowCard {
 public:
  PermissionRow(const QString& name, const QString& desc, QWidget* parent = nullptr);

  // Adds the action button the first time, retitles it later.
  void setAction(const QString& title);
  void setStatus(bool granted, const QString& text, const QColor& colour);
  void setGranted(bool granted);

  bool granted() const { return granted_; }
  // Makes the whole card clickable, with the hand cursor over it.
  void setOnTap(std::function<void()> onTap);
  const std::function<void()>& onTap() const { return onTap_; }
  std::function<void()> onAction;

  VexaType::WrappingLabel* statusLabel() const { return statusLabel_; }
  VexaButton* actionButton() const { return actionButton_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  std::vector<std::pair<QWidget*, int>> rightControls() const override;

 private:
  void refreshVisibility();

  VexaType::WrappingLabel* statusLabel_;
  VexaButton* actionButton_ = nullptr;
  bool granted_ = false;
  std::function<void()> onTap_;
};

// An on/off switch painted in the design's colours; a click flips it.
class VexaSwitch : public QWidget {
 public:
  static constexpr int kWidth = 38;
  static constexpr int kHeight = 22;

  explicit VexaSwitch(QWidget* parent = nullptr);

  bool isOn() const { return on_; }
  // Sets the state without reporting it.
  void setOn(bool on);
  // Called after a click flipped the switch.
  std::function<void()> onFlip;

  QSize sizeHint() const override { return {kWidth, kHeight}; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_ = false;
  bool pressed_ = false;
  AnimatedValue<qreal> knob_;
  AnimatedValue<QColor> track_;
};

class LaunchAtLoginRow : public RowCard {
 public:
  LaunchAtLoginRow(const QString& name, const QString& desc, QWidget* parent = nullptr);

  // Sets the switch and the ring, never calling `onToggle`.
  void setOn(bool on);
  // Called only when the user flips the switch, with its new state.
  std::function<void(bool on)> onToggle;

  VexaSwitch* toggle() const { return toggle_; }
  void toggleChanged(VexaSwitch* sender);

 protected:
  std::vector<std::pair<QWidget*, int>> rightControls() const override;

 private:
  VexaSwitch* toggle_;
};

}  // namespace vexa
