#include "app/live_objects.h"
#include "speech/local_voice_setup.h"
#include "speech/tts_manager.h"

namespace vexa {

TTSManager& liveSpeechManager() { return TTSManager::shared(); }

LocalVoiceSetup& liveLocalVoice() {
  static auto* setup = new QuarnVoiceSetup(QuarnTTS::shared(), QuarnModelDownloader::shared());
  return *setup;
}

}  // namespace vexa
