#pragma once
// The two transformers' hyperparameters, read from the talker file's
// metadata and from the shapes of the predictor's first layer.
#include <cstdint>
#include <string_view>

#include "base/expected.h"
#include "quarn-tts/gguf/gguf_file.h"
#include "quarn-tts/tts/model_error.h"

namespace qtts {

struct TalkerConfig {
  uint32_t hidden = 0;
  uint32_t textHidden = 0;
  uint32_t layers = 0;
  uint32_t heads = 0;
  uint32_t kvHeads = 0;
  uint32_t headDim = 0;
  uint32_t qDim = 0;
  uint32_t kvDim = 0;
  uint32_t ffn = 0;
  uint32_t vocab = 0;
  float eps = 0;
  float ropeBase = 0;
};

struct PredictorConfig {
  uint32_t hidden = 0;
  uint32_t layers = 0;
  uint32_t heads = 0;
  uint32_t kvHeads = 0;
  uint32_t headDim = 0;
  uint32_t qDim = 0;
  uint32_t kvDim = 0;
  uint32_t ffn = 0;
  uint32_t vocab = 0;
  uint32_t groups = 15;
  float eps = 0;
  float ropeBase = 0;
};

// The prompt's codec tokens reach up to this id of the talker's codec
// vocabulary, and its text tokens up to this id of the text embedding.
inline constexpr uint32_t kHighestPromptCodecId = 2157;
inline constexpr uint32_t kHighestPromptTextId = 151673;

vexa::Expected<uint32_t, ConfigError> qttsRequireU32(const GgufFile& file, std::string_view key);
vexa::Expected<float, ConfigError> qttsRequireF32(const GgufFile& file, std::string_view key);

vexa::Expected<TalkerConfig, ModelError> qttsReadTalkerConfig(const GgufFile& file);
vexa::Expected<PredictorConfig, ModelError> qttsReadPredictorConfig(const GgufFile& file, const TalkerConfig& talker);

}  // namespace qtts
