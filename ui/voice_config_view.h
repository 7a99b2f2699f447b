#pragma once
// The panel where the user chooses the voice Vexa speaks with: the on-device
// voice with its model download, the cloud providers with their keys, and
// a test of either. Only the two Use buttons commit a choice, to
// ~/.vexa/config.json and to the speech manager together.
#include <QComboBox>
#include <QPointer>
#include <QProgressBar>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "speech/local_voice_setup.h"
#include "speech/tts_manager.h"
#include "ui/vexa_design.h"
#include "ui/voice_settings_speech.h"

namespace vexa {

class KeyFieldBox;
class ProviderSwitcher;
class VexaAudioVisualizer;
class VexaButton;

// One line of text that does not wrap, cut with an ellipsis where it does not
// fit.
class OneLineLabel : public QWidget {
 public:
  OneLineLabel(StyledText text, Qt::TextElideMode elide, QWidget* parent = nullptr);

  void setText(const QString& text, const QColor& colour);
  void setColour(const QColor& colour);
  const QString& text() const { return text_.text; }
  const QColor& colour() const { return text_.colour; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StyledText text_;
  Qt::TextElideMode elide_;
};

class VoiceConfigView : public QWidget {
 public:
  static constexpr int kQuarnCardHeight = 168;
  static constexpr int kCloudCardHeight = 218;
  static constexpr const char* kTestSentence = "Welcome to Vexa.";
  static constexpr int kProgressSteps = 1000;

  using Clock = std::chrono::steady_clock;

  // `now` times the voice test for its log lines.
  explicit VoiceConfigView(VoiceSettingsSpeech speech, QWidget* parent = nullptr,
                           std::function<Clock::time_point()> now = Clock::now);
  ~VoiceConfigView() override;

  // The settings file.
  static std::string configPath();
  static json readConfig();
  // Sets `changes`' keys in the file's current object and writes it back;
  // every other key stays.
  static Result<void> writeConfig(const json& changes);

  void loadCloudKey(int index, const json& config);
  void refreshInUse();
  void setStatus(const QString& text, const QColor& colour);
  void clearStatus();

  void providerChanged();

  // The on-device card and the voice lists.
  void refreshQuarnCard(const json& config);
  void refreshDownloadState();
  void handleDownloadState(const QuarnDownloadState& state);
  void populateQuarnVoices(const json& config);
  void populateQuarnGenders(const QString& lang, const std::string& storedVoice);
  std::optional<std::string> selectedQuarnVoiceId() const;
  void quarnLangChanged();
  void quarnGenderChanged();
  void populateCloudVoices(const std::string& providerId, const json& config);
  static QString languageName(const QString& code);
  static std::vector<std::string> uniqueInOrder(const std::vector<std::string>& values);
  // "~1.0 GB", "~999 MB".
  static QString sizeText(int64_t bytes);

  // The buttons.
  void downloadQuarnTapped();
  void useQuarnTapped();
  void testQuarnTapped();
  void useCloudTapped();
  void testCloudTapped();

  void runTest(const QString& label, std::shared_ptr<TTSProvider> provider, const std::optional<std::string>& voice,
               VexaButton* button);
  void stopVisualizer();

  const std::string& activeProviderId() const { return activeProviderId_; }
  const QStringList& cloudTitles() const { return cloudTitles_; }
  const std::vector<std::string>& cloudKeys() const { return cloudKeys_; }
  const QStringList& keyPlaceholders() const { return keyPlaceholders_; }

  QWidget* quarnCard() const { return quarnCard_; }
  QWidget* cloudCard() const { return cloudCard_; }
  OneLineLabel* quarnStatusLabel() const { return quarnStatusLabel_; }
  VexaButton* quarnDownloadBtn() const { return quarnDownloadBtn_; }
  QProgressBar* quarnProgress() const { return quarnProgress_; }
  // The bar's value over 0 to 1.
  qreal quarnProgressValue() const;
  QComboBox* quarnLangPopup() const { return quarnLangPopup_; }
  QComboBox* quarnGenderPopup() const { return quarnGenderPopup_; }
  VexaButton* quarnUseBtn() const { return quarnUseBtn_; }
  VexaButton* quarnTestBtn() const { return quarnTestBtn_; }
  ProviderSwitcher* cloudSwitcher() const { return cloudSwitcher_; }
  KeyFieldBox* keyBox() const { return keyBox_; }
  QComboBox* voicePopup() const { return voicePopup_; }
  VexaButton* cloudUseBtn() const { return cloudUseBtn_; }
  VexaButton* cloudTestBtn() const { return cloudTestBtn_; }
  VexaAudioVisualizer* visualizer() const { return visualizer_; }
  OneLineLabel* statusLabel() const { return statusLabel_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildLayout();
  void loadInitialState();
  void layOut(int width);
  void layOutQuarnCard();
  void layOutCloudCard();
  std::string keyText() const;
  std::optional<std::string> cloudVoice() const;
  // A key's text; a value of another kind reads as absent.
  static std::optional<std::string> stringAt(const json& config, const std::string& key);
  // A failed write shows and logs why; the caller then stops.
  bool saveChoice(const json& changes);

  const VoiceSettingsSpeech speech_;
  const std::function<Clock::time_point()> now_;
  QStringList cloudTitles_;
  std::vector<std::string> cloudKeys_;
  QStringList keyPlaceholders_;
  std::string activeProviderId_ = "elevenlabs";

  VexaType::WrappingLabel* quarnTitle_ = nullptr;
  VexaType::WrappingLabel* quarnDescription_ = nullptr;
  QWidget* quarnCard_ = nullptr;
  OneLineLabel* quarnStatusLabel_ = nullptr;
  VexaButton* quarnDownloadBtn_ = nullptr;
  QProgressBar* quarnProgress_ = nullptr;
  QWidget* quarnDivider_ = nullptr;
  QWidget* languageEyebrow_ = nullptr;
  QComboBox* quarnLangPopup_ = nullptr;
  QWidget* quarnVoiceEyebrow_ = nullptr;
  QComboBox* quarnGenderPopup_ = nullptr;
  VexaButton* quarnUseBtn_ = nullptr;
  VexaButton* quarnTestBtn_ = nullptr;
  VexaType::WrappingLabel* cloudTitle_ = nullptr;
  VexaType::WrappingLabel* cloudDescription_ = nullptr;
  QWidget* cloudCard_ = nullptr;
  ProviderSwitcher* cloudSwitcher_ = nullptr;
  KeyFieldBox* keyBox_ = nullptr;
  QWidget* cloudVoiceEyebrow_ = nullptr;
  QComboBox* voicePopup_ = nullptr;
  VexaButton* cloudUseBtn_ = nullptr;
  VexaButton* cloudTestBtn_ = nullptr;
  VexaAudioVisualizer* visualizer_ = nullptr;
  OneLineLabel* statusLabel_ = nullptr;
};

}  // namespace vexa
