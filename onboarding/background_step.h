#pragma once
// The last two onboarding pages: the voice for narrated demos (the settings
// window's own voice view), and the default demo background picked from a
// grid of gradient cards, with a row to grant Screen Recording again.
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "onboarding/onboarding_step.h"
#include "onboarding/permission_row.h"
#include "onboarding/permissions_step.h"
#include "ui/voice_settings_speech.h"
#include "video/background_presets.h"

namespace vexa {

class VoiceConfigView;

class VoiceStep final : public OnboardingStep {
 public:
  // The page's voice view works on `speech`.
  explicit VoiceStep(VoiceSettingsSpeech speech);
  std::optional<int> stepNumber() const override { return 4; }
  std::optional<StyledText> headline() const override;
  std::optional<StyledText> dek() const override;
  VoiceConfigView* voiceView() const { return voiceView_; }

 protected:
  void build() override;

 private:
  const VoiceSettingsSpeech speech_;
  VoiceConfigView* voiceView_ = nullptr;
};

// One card of the grid: the preset's gradient and its name below.
class BackgroundSwatch : public QWidget {
 public:
  static constexpr int kCardHeight = 72;
  static constexpr int kNameGap = 6;

  BackgroundSwatch(const BackgroundPreset& preset, QWidget* parent);
  const std::string& presetID() const { return preset_.id; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  // The gradient's ends in the card's own coordinates (top-left origin).
  QPointF gradientStart() const;
  QPointF gradientEnd() const;
  VexaType::WrappingLabel* nameLabel() const { return nameLabel_; }
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return true; }

  std::function<void(const std::string&)> onSelect;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  BackgroundPreset preset_;
  bool selected_ = false;
  VexaType::WrappingLabel* nameLabel_;
};

class BackgroundStep final : public OnboardingStep {
 public:
  static constexpr int kColumns = 3;
  static constexpr int kSpacing = 14;
  static constexpr int kRowGap = 18;
  static constexpr const char* kScreenRecordingPane = PermissionsStep::kScreenRecordingPane;

  BackgroundStep();
  std::optional<int> stepNumber() const override { return 5; }
  std::optional<StyledText> headline() const override;
  std::optional<StyledText> dek() const override;

  void selectPreset(const std::string& id);
  void refreshScreenRecording();
  void requestScreenRecording();

  const std::vector<BackgroundSwatch*>& swatches() const { return swatches_; }
  const std::string& selectedID() const { return selectedID_; }
  PermissionRow* screenRecordRow() const { return screenRecordRow_; }

 protected:
  void build() override;

 private:
  int arrange(int width);

  std::vector<BackgroundSwatch*> swatches_;
  std::string selectedID_;
  PermissionRow* screenRecordRow_ = nullptr;
  QTimer* screenRecordTimer_ = nullptr;
};

}  // namespace vexa
