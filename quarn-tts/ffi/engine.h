#pragma once
// The engine behind the C handle: both model files, mapped for its life,
// everything loaded from them, the compute layer on the process's worker pool, and
// the lock every synthesis holds from start to end.
#include <cstdint>
#include <memory>
#include <mutex>

#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/gguf/gguf_file.h"
#include "quarn-tts/qtts.h"
#include "quarn-tts/tts/model_check.h"
#include "quarn-tts/vocoder/codec_model.h"

struct QttsEngine {
  std::mutex lock;
  std::unique_ptr<qtts::ComputeContext> context;
  qtts::LoadedTalker talker;  // holds the talker file
  qtts::GgufFile codecFile;
  qtts::LoadedCodec codec;
  int32_t sampleRate = 0;
};

namespace qtts {

// NULL on any failure, nothing said about it. workers: the most threads of
// the process's worker pool its dispatches take (0: all).
QttsEngine* qttsEngineCreate(const char* modelDir, unsigned workers);

// Whether the codec's codebooks hold every code the two models can put in
// a frame: the talker's below its vocabulary less the band it never draws,
// the predictor's below its own vocabulary.
bool qttsCodesFitCodebooks(const TalkerConfig& talker, const PredictorConfig& predictor, const CodecConfig& codec);

}  // namespace qtts
