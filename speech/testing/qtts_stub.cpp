#include "speech/testing/qtts_stub.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <string>

namespace vexa::testing {
namespace {

// The engine library defines QttsEngine; the stub's handle is a record of
// its own behind the same opaque pointer.
struct StubEngine {
  std::string modelDir;
};

std::mutex stubLock;
QttsStubSettings settings;   // guarded by stubLock
QttsStubCounters counters;   // guarded by stubLock
StubEngine stubEngine;       // the one handle the stub hands out

}  // namespace

void resetQttsStub(QttsStubSettings fresh) {
  std::lock_guard guard(stubLock);
  settings = fresh;
  counters = {};
}

QttsStubCounters qttsStubCounters() {
  std::lock_guard guard(stubLock);
  return counters;
}

namespace {

int32_t stubVoiceCount() {
  std::lock_guard guard(stubLock);
  return settings.voiceCount;
}

// The engine library's own table.
int32_t stubVoiceGet(uint32_t index, QttsVoiceInfo* info) { return qtts_voice_get(index, info); }

QttsEngine* stubEngineCreate(const char* model_dir) {
  std::lock_guard guard(stubLock);
  ++counters.creates;
  if (settings.createFails || !model_dir) return nullptr;
  stubEngine.modelDir = model_dir;
  counters.lastModelDir = stubEngine.modelDir.c_str();
  return reinterpret_cast<QttsEngine*>(&stubEngine);
}

int32_t stubSynthesize(QttsEngine* engine, const char* text, const char* lang, uint64_t seed, float** samples,
                        size_t* count, int32_t* sample_rate) {
  if (!engine || !text || !lang) return QTTS_ERR_NULL_ARGUMENT;
  std::lock_guard guard(stubLock);
  ++counters.syntheses;
  if (settings.synthesizeResult != 0) return settings.synthesizeResult;
  // Like the engine, an empty result hands out no buffer.
  auto* buffer = settings.sampleCount ? static_cast<float*>(std::malloc(settings.sampleCount * sizeof(float))) : nullptr;
  for (size_t i = 0; i < settings.sampleCount; ++i)
    buffer[i] = 0.95f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / settings.sampleRate));
  *samples = buffer;
  *count = settings.sampleCount;
  *sample_rate = settings.sampleRate;
  return QTTS_OK;
}

void stubFreeAudio(float* samples, size_t count) {
  if (!samples || count == 0) return;
  {
    std::lock_guard guard(stubLock);
    ++counters.frees;
  }
  std::free(samples);
}

}  // namespace

const QuarnEngineApi& qttsStubEngine() {
  static const QuarnEngineApi api{stubVoiceCount, stubVoiceGet, stubEngineCreate, stubSynthesize, stubFreeAudio};
  return api;
}

}  // namespace vexa::testing
