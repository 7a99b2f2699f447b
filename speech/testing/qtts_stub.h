#pragma once
// A stub speech engine behind quarn-tts/qtts.h for tests: the 26 built-in
// voices, a sine at the voice's language-independent 440 Hz scaled to 0.95,
// and results and failures the test chooses. Linked into tests only; vexa
// never speaks with it.
#include <cstddef>
#include <cstdint>

#include "speech/quarn_engine.h"

namespace vexa::testing {

struct QttsStubSettings {
  bool createFails = false;
  int32_t synthesizeResult = 0;
  size_t sampleCount = 2400;  // 0.1 s at the rate below
  int32_t sampleRate = 24000;
  int32_t voiceCount = 26;    // fewer (0) empties the table
};

// The table of the stub's functions, for QuarnTTS.
const QuarnEngineApi& qttsStubEngine();
// Resets the settings and the counters.
void resetQttsStub(QttsStubSettings settings = {});

struct QttsStubCounters {
  int creates = 0;
  int syntheses = 0;
  int frees = 0;
  const char* lastModelDir = nullptr;
};
QttsStubCounters qttsStubCounters();

}  // namespace vexa::testing
