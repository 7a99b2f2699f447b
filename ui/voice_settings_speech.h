#pragma once
// The speech objects the voice settings work on, wherever they are shown:
// the manager every choice is committed to and the on-device voice's setup.
// app/ hands the process's; tests hand a manager over recording providers
// and a setup of their own.
namespace vexa {

class LocalVoiceSetup;
class TTSManager;

struct VoiceSettingsSpeech {
  TTSManager& manager;
  LocalVoiceSetup& localVoice;
};

}  // namespace vexa
