/*
 * Gives the whole process one SpeechProviders object, built at the first call and not destroyed at
 * exit.
 */
#include "app/live_objects.h"
#include "speech/speech_providers.h"

namespace vexa {

SpeechProviders& liveSpeech() {
  static auto* speech = new SpeechProviders;
  return *speech;
}

}  // namespace vexa
