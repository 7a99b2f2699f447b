/*
 * Connects controls that paint themselves to Qt's accessibility. A factory, registered once, wraps
 * an object that is both a QWidget and an AccessiblePressable; the wrapper asks the control for
 * its label, enabled state and press, and leaves the rest to QAccessibleWidget.
 */
#include "ui/press_accessibility.h"

#include <QAccessibleWidget>
#include <QWidget>
#include <mutex>

namespace vexa {

namespace {

class PressAccessible : public QAccessibleWidget {
 public:
  PressAccessible(QWidget* widget, AccessiblePressable* pressable)
      : QAccessibleWidget(widget, pressable->accessibilityRole()), pressable_(pressable) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return pressable_->accessibilityLabel();
    return QAccessibleWidget::text(kind);
  }

  QAccessible::State state() const override {
    // Qt's own flags, such as focus and visibility, are kept; only the disabled flag is replaced
    // by the control's answer.
    QAccessible::State state = QAccessibleWidget::state();
    state.disabled = !pressable_->isAccessibilityEnabled();
    return state;
  }

  QStringList actionNames() const override { return {pressAction()}; }

  void doAction(const QString& name) override {
    if (name == pressAction()) pressable_->accessibilityPerformPress();
  }

 private:
  AccessiblePressable* pressable_;
};

QAccessibleInterface* pressableFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  auto* pressable = dynamic_cast<AccessiblePressable*>(object);
  // Null tells Qt that this factory does not handle the object, so it goes on looking elsewhere.
  if (!widget || !pressable) return nullptr;
  return new PressAccessible(widget, pressable);
}

}  // namespace

void installPressAccessibility() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(pressableFactory); });
}

}  // namespace vexa
