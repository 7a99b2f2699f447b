#include "speech/quarn_engine.h"

namespace vexa {
namespace {

int32_t noVoices() { return 0; }
int32_t noVoice(uint32_t, QttsVoiceInfo*) { return -1; }
QttsEngine* noEngine(const char*) { return nullptr; }
int32_t nothingSynthesized(QttsEngine*, const char*, const char*, uint64_t, float**, size_t*, int32_t*) {
  return QTTS_ERR_NULL_ARGUMENT;
}
void nothingToFree(float*, size_t) {}

}  // namespace

const QuarnEngineApi& productionQuarnEngine() {
  static const QuarnEngineApi api{noVoices, noVoice, noEngine, nothingSynthesized, nothingToFree};
  return api;
}

}  // namespace vexa
