#include "speech/testing/qtts_stub.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <string>

struct QttsEngine {
  std::string modelDir;
};

namespace vexa::testing {
namespace {

struct Voice {
  const char* id;
  const char* name;
  const char* lang;
  const char* gender;
  uint64_t seed;
};

constexpr Voice voices[] = {
    {"en-james", "James", "en", "male", 123},     {"en-sophie", "Sophie", "en", "female", 777},
    {"es-carlos", "Carlos", "es", "male", 2024},  {"es-lucia", "Lucia", "es", "female", 42},
    {"fr-pierre", "Pierre", "fr", "male", 1},     {"fr-claire", "Claire", "fr", "female", 777},
    {"de-hans", "Hans", "de", "male", 42},        {"de-fritz", "Fritz", "de", "male", 13},
    {"de-klaus", "Klaus", "de", "male", 123},     {"de-heidi", "Heidi", "de", "female", 1},
    {"de-anna", "Anna", "de", "female", 88},      {"ja-haruto", "Haruto", "ja", "male", 1},
    {"ja-ken", "Ken", "ja", "male", 777},         {"ja-ryo", "Ryo", "ja", "male", 88},
    {"ja-yuki", "Yuki", "ja", "female", 7},       {"ja-sakura", "Sakura", "ja", "female", 13},
    {"ja-aoi", "Aoi", "ja", "female", 42},        {"ko-joon", "Joon", "ko", "male", 1},
    {"ko-minji", "Minji", "ko", "female", 42},    {"ru-misha", "Misha", "ru", "child", 123},
    {"ru-dima", "Dima", "ru", "child", 2024},     {"ru-anna", "Anna", "ru", "female", 42},
    {"zh-wei", "Wei", "zh", "male", 1},           {"zh-lian", "Lian", "zh", "female", 123},
    {"zh-mei", "Mei", "zh", "female", 777},       {"zh-yue", "Yue", "zh", "female", 2024},
};

std::mutex stubLock;
QttsStubSettings settings;   // guarded by stubLock
QttsStubCounters counters;   // guarded by stubLock
QttsEngine stubEngine;       // the one handle the stub hands out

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

const QuarnEngineApi& qttsStubEngine() {
  static const QuarnEngineApi api{qtts_voice_count, qtts_voice_get, qtts_engine_create, qtts_synthesize,
                                  qtts_free_audio};
  return api;
}

}  // namespace vexa::testing

using vexa::testing::counters;
using vexa::testing::settings;
using vexa::testing::stubLock;

extern "C" {

int32_t qtts_voice_count(void) {
  std::lock_guard guard(stubLock);
  return settings.voiceCount;
}

int32_t qtts_voice_get(uint32_t index, QttsVoiceInfo* info) {
  if (!info || index >= std::size(vexa::testing::voices)) return -1;
  const auto& v = vexa::testing::voices[index];
  *info = {v.id, v.name, v.lang, v.gender, v.seed};
  return 0;
}

QttsEngine* qtts_engine_create(const char* model_dir) {
  std::lock_guard guard(stubLock);
  ++counters.creates;
  if (settings.createFails || !model_dir) return nullptr;
  vexa::testing::stubEngine.modelDir = model_dir;
  counters.lastModelDir = vexa::testing::stubEngine.modelDir.c_str();
  return &vexa::testing::stubEngine;
}

void qtts_engine_free(QttsEngine*) {}

int32_t qtts_synthesize(QttsEngine* engine, const char* text, const char* lang, uint64_t seed, float** samples,
                        size_t* count, int32_t* sample_rate) {
  if (!engine || !text || !lang) return QTTS_ERR_NULL_ARGUMENT;
  std::lock_guard guard(stubLock);
  ++counters.syntheses;
  if (settings.synthesizeResult != 0) return settings.synthesizeResult;
  auto* buffer = static_cast<float*>(std::malloc(settings.sampleCount * sizeof(float)));
  for (size_t i = 0; i < settings.sampleCount; ++i)
    buffer[i] = 0.95f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / settings.sampleRate));
  *samples = buffer;
  *count = settings.sampleCount;
  *sample_rate = settings.sampleRate;
  return QTTS_OK;
}

int32_t qtts_synthesize_streaming(QttsEngine*, const char*, const char*, uint64_t, uint32_t, QttsChunkCallback,
                                  void*) {
  return QTTS_ERR_DECODE_FAILED;
}

void qtts_free_audio(float* samples, size_t count) {
  if (!samples || count == 0) return;
  {
    std::lock_guard guard(stubLock);
    ++counters.frees;
  }
  std::free(samples);
}

void qtts_set_ane_prefill(QttsPrefillCallback, void*, uint32_t) {}

}  // extern "C"
