#pragma once
// Vexa's window picker on Linux: a dialog that lists the windows one may
// share, on-screen ones first, each as its application's name and its
// title. It is shown without blocking anyone; the pick, the cancel or the
// failure to list the windows comes back through the picker's callbacks.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

#include "platform/window_picker.h"

class QListWidget;
class QPushButton;

namespace vexa {

class WindowPickerDialog : public QDialog {
 public:
  static constexpr const char* kTitle = "Choose a window to share";

  explicit WindowPickerDialog(std::vector<platform::ShareableWindow> windows, QWidget* parent = nullptr);

  // The row that is selected, if any.
  std::optional<platform::ShareableWindow> selectedWindow() const;
  QListWidget* list() const { return list_; }
  QPushButton* shareButton() const { return share_; }

  // The windows the picker offers: none of an excluded application, the
  // on-screen ones first, each group in the content's order.
  static std::vector<platform::ShareableWindow> offered(const platform::ShareableContent& content,
                                                        const std::vector<std::string>& excludedApplicationIds);

  // Called once with the dialog's result as it ends, before it hides: whoever
  // sees the picker gone finds the pick already delivered.
  std::function<void(int)> onEnding;
  void done(int result) override;

 private:
  std::vector<platform::ShareableWindow> windows_;
  QListWidget* list_;
  QPushButton* share_;
};

class QtWindowPicker : public platform::WindowPicker {
 public:
  void present(const std::vector<std::string>& excludedApplicationIds, Callbacks callbacks) override;
  void dismiss() override;

  // The dialog on screen, for tests.
  WindowPickerDialog* dialog() const { return dialog_; }

 private:
  QPointer<WindowPickerDialog> dialog_;
};

// The recorder's alert as a modal message box.
class QtAlerts : public platform::Alerts {
 public:
  void showWarning(const std::string& message, const std::string& informative) override;
};

}  // namespace vexa
