#pragma once
// Loads from a model folder what engine creation loads, with every check it
// makes, and keeps the result for the engine or a diagnostic.
#include <filesystem>
#include <memory>

#include "base/expected.h"
#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/gguf/gguf_file.h"
#include "quarn-tts/tts/config.h"
#include "quarn-tts/tts/model_error.h"
#include "quarn-tts/tts/tokenizer.h"
#include "quarn-tts/tts/weights.h"

namespace qtts {

inline constexpr const char* kTalkerFileName = "qwen3-tts-0.6b.gguf";

struct LoadedTalker {
  GgufFile file;
  TalkerConfig talkerConfig;
  PredictorConfig predictorConfig;
  QttsBpeTokenizer tokenizer;
  TalkerWeights talker;
  PredictorWeights predictor;
};

// The talker file of `modelDir`, in the engine's order: talker and
// predictor configuration, tokenizer, talker and predictor weights. A
// stripped talker is refused: its layers could never run.
vexa::Expected<LoadedTalker, ModelError> qttsLoadTalkerModel(ComputeContext& context,
                                                             const std::filesystem::path& modelDir);
// The same from the talker file's own path.
vexa::Expected<LoadedTalker, ModelError> qttsLoadTalkerFile(ComputeContext& context,
                                                            const std::filesystem::path& talkerFile);
// The same from the opened talker file, which the result keeps.
vexa::Expected<LoadedTalker, ModelError> qttsLoadTalkerFrom(ComputeContext& context, GgufFile file);

}  // namespace qtts
