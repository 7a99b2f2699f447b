#pragma once
// The five engine functions the on-device provider calls, reached through a
// table so that tests put a stub engine behind the same C header. Until the
// engine library is linked into vexa, the production table offers no voices
// and creates no engine, so the provider fails as with unusable models.
#include "quarn-tts/qtts.h"

namespace vexa {

struct QuarnEngineApi {
  int32_t (*voiceCount)();
  int32_t (*voiceGet)(uint32_t index, QttsVoiceInfo* info);
  QttsEngine* (*engineCreate)(const char* modelDir);
  int32_t (*synthesize)(QttsEngine* engine, const char* text, const char* lang, uint64_t seed, float** samples,
                        size_t* count, int32_t* sampleRate);
  void (*freeAudio)(float* samples, size_t count);
};

const QuarnEngineApi& productionQuarnEngine();

}  // namespace vexa
