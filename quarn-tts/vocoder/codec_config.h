#pragma once
// The codec decoder's hyperparameters, read from the codec model file's
// metadata. Values the decoder could not run with are refused here.
#include <array>
#include <cstdint>

#include "base/expected.h"
#include "quarn-tts/gguf/gguf_file.h"
#include "quarn-tts/vocoder/vocoder_error.h"

namespace qtts {

inline constexpr const char* kCodecFileName = "qwen3-tts-tokenizer-f16.gguf";
inline constexpr uint32_t kCodebookEntryDim = 256;

struct CodecConfig {
  std::array<uint32_t, 4> upsampleRates{8, 5, 4, 3};
  uint32_t numCodebooks = 0;
  uint32_t codebookSize = 0;
  uint32_t codebookDim = 0;
  uint32_t latentDim = 0;
  uint32_t hiddenSize = 0;
  uint32_t numLayers = 0;
  uint32_t numHeads = 0;
  std::array<uint32_t, 5> channels{1536, 768, 384, 192, 96};
  uint32_t sampleRate = 0;
  float frameRate = 0;
};

VocoderResult<CodecConfig> qttsLoadCodecConfig(const GgufFile& file);

}  // namespace qtts
