#pragma once
// The five engine functions the on-device provider calls, reached through a
// table so that tests put a stub engine behind the same C header; the
// production table holds the engine library's own.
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
