#pragma once
// Vexa's own alert in the windows' dark look: a message, an informative text
// and its buttons, the first one primary.
#include <QDialog>
#include <vector>

#include "ui/alert_presenter.h"

namespace vexa {

class VexaButton;

class VexaAlert : public QDialog {
 public:
  explicit VexaAlert(const AlertRequest& request, QWidget* parent = nullptr);

  // The index of the button that closed the alert; -1 while open or when it
  // was closed otherwise (answered as the last button, "cancel").
  int answer() const { return answer_; }
  const std::vector<VexaButton*>& buttons() const { return buttons_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<VexaButton*> buttons_;
  int answer_ = -1;
};

// Shows VexaAlert modally on the running application.
class QtAlertPresenter : public AlertPresenter {
 public:
  bool canPresent() override;
  int runModal(const AlertRequest& alert) override;
};

}  // namespace vexa
