#pragma once
// The road from a synthesis call to samples, run under the engine lock:
// the text prepared, each piece generated into codec frames and decoded,
// the samples scaled to a peak of 0.95, as one buffer or in chunks handed
// to a callback while generation runs.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quarn-tts/ffi/engine.h"

namespace qtts {

inline constexpr float kPeak = 0.95f;
inline constexpr uint32_t kDefaultChunkFrames = 15;
inline constexpr uint32_t kFirstChunkFrames = 5;
inline constexpr uint32_t kLeftContextFrames = 16;

// Scales the samples so the largest magnitude is kPeak; NaNs are left out
// of the comparison, and silence is left as it is.
void qttsPeakNormalize(std::span<float> samples);

int32_t qttsSynthesizeWhole(QttsEngine& engine, const char* text, const char* lang, uint64_t seed, float** samples,
                            size_t* count, int32_t* sampleRate);
int32_t qttsSynthesizeStreaming(QttsEngine& engine, const char* text, const char* lang, uint64_t seed,
                                uint32_t chunkFrames, QttsChunkCallback callback, void* userData);

// For benchmarks: every later generation of the process ends after this
// many frames (0: no limit).
void qttsHoldGenerationTo(uint32_t frames);

}  // namespace qtts
