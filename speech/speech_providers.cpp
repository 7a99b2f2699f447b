/*
 * Builds the parts in the order the struct declares them, so the manager and the voice setup
 * receive providers and a downloader that already exist.
 */
#include "speech/speech_providers.h"

namespace vexa {

SpeechProviders::SpeechProviders()
    : quarn(std::make_shared<QuarnTTS>()),
      elevenLabs(std::make_shared<ElevenLabsTTS>()),
      openAI(std::make_shared<OpenAITTS>()),
      gemini(std::make_shared<GeminiTTS>()),
      deepgram(std::make_shared<DeepgramTTS>()),
      manager({quarn, elevenLabs, openAI, gemini, deepgram}),
      quarnModels(std::make_shared<QuarnModelDownloader>()),
      localVoice(*quarn, *quarnModels) {}

}  // namespace vexa
