#pragma once
// Controls that paint themselves and still answer assistive technology: a
// role, a label, an enabled state and a press that queues the control's
// action on the main queue.
#include <QAccessible>
#include <QString>

namespace vexa {

class AccessiblePressable {
 public:
  virtual ~AccessiblePressable() = default;
  virtual QAccessible::Role accessibilityRole() const = 0;
  virtual QString accessibilityLabel() const = 0;
  virtual bool isAccessibilityEnabled() const = 0;
  // Answers whether the press was taken; the action itself runs later.
  virtual bool accessibilityPerformPress() = 0;
};

// Makes Qt's accessibility ask AccessiblePressable widgets; safe to call
// from every constructor.
void installPressAccessibility();

}  // namespace vexa
