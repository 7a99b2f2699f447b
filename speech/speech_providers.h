#pragma once
// The speech side of one process, each part made once: the five providers,
// the manager over them, the on-device voice's downloader and its setup for
// the voice settings. app/ makes the server's; tests make managers of their
// own over the providers they need.
#include <memory>

#include "speech/deepgram_tts.h"
#include "speech/elevenlabs_tts.h"
#include "speech/gemini_tts.h"
#include "speech/local_voice_setup.h"
#include "speech/openai_tts.h"
#include "speech/quarn_model_downloader.h"
#include "speech/quarn_tts.h"
#include "speech/tts_manager.h"

namespace vexa {

struct SpeechProviders {
  SpeechProviders();
  SpeechProviders(const SpeechProviders&) = delete;
  SpeechProviders& operator=(const SpeechProviders&) = delete;

  // Shared pointers: a provider hands itself to the work it starts.
  std::shared_ptr<QuarnTTS> quarn;
  std::shared_ptr<ElevenLabsTTS> elevenLabs;
  std::shared_ptr<OpenAITTS> openAI;
  std::shared_ptr<GeminiTTS> gemini;
  std::shared_ptr<DeepgramTTS> deepgram;
  TTSManager manager;
  std::shared_ptr<QuarnModelDownloader> quarnModels;
  QuarnVoiceSetup localVoice;
};

}  // namespace vexa
