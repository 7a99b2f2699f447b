#pragma once
// For the tests of the C interface: engines that free themselves, whole
// and streamed syntheses collected, and the generated model folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "quarn-tts/ffi/engine.h"
#include "quarn-tts/gguf/gguf_test_support.h"
#include "quarn-tts/qtts.h"

namespace qtts::testing {

// Beside the default pair, the steered talkers with the codec that decodes
// a frame to 4 samples: n text tokens give n + 1 frames, or always 801.
inline const std::filesystem::path& stopAfterTextDir() {
  static GeneratedModels models({"--stop-after-text", "--cheap-codec"});
  return models.path();
}
inline const std::filesystem::path& neverStopDir() {
  static GeneratedModels models({"--never-stop", "--cheap-codec"});
  return models.path();
}
inline constexpr size_t kCheapSamplesPerFrame = 4;

struct EngineFree {
  void operator()(QttsEngine* engine) const { qtts_engine_free(engine); }
};
using Engine = std::unique_ptr<QttsEngine, EngineFree>;

inline Engine createEngine(const std::filesystem::path& dir, unsigned workers = 0) {
  return Engine(qttsEngineCreate(dir.c_str(), workers));
}

struct Whole {
  int32_t status = 1;
  std::vector<float> samples;
  int32_t rate = 0;
};

inline Whole synthesizeWhole(QttsEngine* engine, const char* text, const char* lang = "en", uint64_t seed = 7) {
  Whole whole;
  float* samples = nullptr;
  size_t count = 0;
  whole.status = qtts_synthesize(engine, text, lang, seed, &samples, &count, &whole.rate);
  if (whole.status == QTTS_OK) {
    whole.samples.assign(samples, samples + count);
    qtts_free_audio(samples, count);
  } else {
    EXPECT_EQ(samples, nullptr) << "a buffer handed out with status " << whole.status;
  }
  return whole;
}

struct Streamed {
  int32_t status = 1;
  std::vector<std::vector<float>> chunks;
};

inline void collectChunk(const float* samples, size_t count, void* userData) {
  static_cast<Streamed*>(userData)->chunks.emplace_back(samples, samples + count);
}

inline Streamed synthesizeStreamed(QttsEngine* engine, const char* text, uint32_t chunkFrames,
                                   const char* lang = "en", uint64_t seed = 7) {
  Streamed streamed;
  streamed.status = qtts_synthesize_streaming(engine, text, lang, seed, chunkFrames, collectChunk, &streamed);
  return streamed;
}

// Whether another thread finds the lock taken.
inline bool lockedElsewhere(std::mutex& lock) {
  return std::async(std::launch::async, [&] {
           if (!lock.try_lock()) return true;
           lock.unlock();
           return false;
         }).get();
}

inline float peakOf(std::span<const float> samples) {
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

// The largest magnitude is the engine's 0.95, or the samples are silent.
inline void expectPeakNormalized(std::span<const float> samples) {
  const float peak = peakOf(samples);
  if (peak != 0.0f) {
    EXPECT_NEAR(peak, 0.95f, 1e-6f);
  }
}

}  // namespace qtts::testing
