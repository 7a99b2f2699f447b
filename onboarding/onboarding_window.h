#pragma once
// The first-run window: six pages behind a fixed chrome (step counter, five
// pips, headline, sub-headline, a rule and the footer with the page's
// buttons), a refresh of the page on screen every second, completion kept
// in the user's defaults, and a layout report of every page it shows on
// standard error.
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "onboarding/code_search_step.h"
#include "onboarding/onboarding_step.h"
#include "onboarding/permissions_step.h"
#include "onboarding/step_pip.h"
#include "ui/voice_settings_speech.h"

namespace vexa {

class SkillsInstaller;
class VexaHairline;

// What the pages work on, made once by app/; tests bring their own.
struct OnboardingParts {
  SkillsInstaller& skills;
  CodeSearchStep::Indexer codeIndex;
  VoiceSettingsSpeech speech;
  // How the code-search page asks for folders.
  FolderPickerView::Chooser chooseFolders = FolderPickerView::dialogChoice;
  // The calendar and reminders access the permissions page asks for.
  PermissionsStep::EventKitAccess eventKit = PermissionsStep::calendarKitAccess();
  // The visible screen height the window is laid out for; none: the primary
  // screen's.
  std::optional<int> visibleHeight = std::nullopt;
};

class OnboardingWindow : public OnboardingHost, public std::enable_shared_from_this<OnboardingWindow> {
 public:
  static constexpr qreal kWindowWidth = 640;
  static constexpr qreal kWindowHeight = 860;
  static constexpr int kPad = 44;
  static constexpr const char* kCompleteKey = "vexa_onboarding_complete";
  static constexpr const char* kScreenRecordingPane = PermissionsStep::kScreenRecordingPane;

  // The window with its six pages, each handed the parts it works on.
  static std::shared_ptr<OnboardingWindow> create(OnboardingParts parts);
  ~OnboardingWindow() override;

  // Unless the onboarding was finished, the terms agreed to and the required
  // permissions are still in place.
  static bool needsShowing();
  void showIfNeeded();
  void show();
  void next() override;
  void back() override;
  void finish() override;

  // The content height for a visible screen height (none: no screen).
  static int contentHeight(std::optional<int> visibleHeight);
  // "(0.0, 0.0, 552.0, 410.0)".
  static std::string frameText(const QRect& frame);
  std::string layoutReport(OnboardingStep& step) const;

  // For tests.
  QWidget* window() const { return window_; }
  int currentIndex() const { return currentIndex_; }
  OnboardingStep* currentStep() const { return steps_.at(size_t(currentIndex_ + 1)).get(); }
  const std::vector<std::unique_ptr<OnboardingStep>>& steps() const { return steps_; }
  const std::vector<StepPip*>& stepPips() const { return stepPips_; }
  VexaType::WrappingLabel* stepCounterLabel() const { return stepCounterLabel_; }
  VexaType::WrappingLabel* headlineLabel() const { return headlineLabel_; }
  QScrollArea* contentScroll() const { return contentScroll_; }
  QWidget* footerStage() const { return footerStage_; }
  QTimer* timer() const { return timer_; }
  void timerTick();
  // Called when the window closes.
  void windowWillClose();

 private:
  explicit OnboardingWindow(OnboardingParts parts);
  void buildChrome(QWidget* root);
  void showStep(int index, bool animated);
  void layOut();
  void fitDocument();
  void dumpLayout(OnboardingStep& step);

  const std::optional<int> visibleHeight_;
  std::vector<std::unique_ptr<OnboardingStep>> steps_;
  int currentIndex_ = -1;
  QPointer<QWidget> window_;
  QPointer<QWidget> closedWindow_;
  QPointer<QTimer> timer_;
  VexaType::WrappingLabel* stepCounterLabel_ = nullptr;
  QWidget* pipsRow_ = nullptr;
  std::vector<StepPip*> stepPips_;
  VexaType::WrappingLabel* headlineLabel_ = nullptr;
  VexaType::WrappingLabel* dekLabel_ = nullptr;
  VexaHairline* hairline_ = nullptr;
  QPointer<QWidget> footerStage_;
  QScrollArea* contentScroll_ = nullptr;
};

}  // namespace vexa
