#pragma once
// Modal questions put to the user, behind an interface so that the code that
// asks can be tested without a display.
#include <string>
#include <vector>

namespace vexa {

struct AlertRequest {
  std::string message;
  std::string informativeText;
  std::vector<std::string> buttons;  // the first is the default
};

class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // False where nobody can see a window (Qt's offscreen platform).
  virtual bool canPresent() = 0;
  // Brings the application to the front, shows the alert and waits for the
  // answer: the index of the button pressed.
  virtual int runModal(const AlertRequest& alert) = 0;
};

// Answers every alert with one button and remembers what it was shown.
class FakeAlertPresenter : public AlertPresenter {
 public:
  bool canPresent() override { return presentable; }
  int runModal(const AlertRequest& alert) override {
    shown.push_back(alert);
    return answer;
  }

  bool presentable = true;
  int answer = 0;
  std::vector<AlertRequest> shown;
};

}  // namespace vexa
