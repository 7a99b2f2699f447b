#pragma once
// The floating "Settings" window: the voice configuration under a small
// header, built afresh at every opening after a close.
#include <QPointer>
#include <QWidget>
#include <memory>

#include "ui/voice_settings_speech.h"

namespace vexa {

class VoiceConfigView;

class SettingsWindow {
 public:
  static constexpr int kWidth = 580;
  static constexpr int kHeight = 740;
  static constexpr int kMargin = 36;
  static constexpr int kContentWidth = kWidth - 2 * kMargin;

  // Every view it builds works on `speech`.
  explicit SettingsWindow(VoiceSettingsSpeech speech);
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  // Opens the window, or brings the open one to the front.
  void show();
  // The window's close notice.
  void windowWillClose();

  QWidget* window() const { return window_.get(); }
  VoiceConfigView* voiceView() const;

 private:
  const VoiceSettingsSpeech speech_;
  std::unique_ptr<QWidget> window_;
  // The last closed window, kept with its view (a running voice test still
  // reports into it) until the next opening replaces both.
  std::unique_ptr<QWidget> closed_;
  QPointer<VoiceConfigView> voiceView_;
};

}  // namespace vexa
