#pragma once
// The two transformers' weights. The large matrices stay in the mapped
// talker file and are bound by offset inside one whole-file view per weight
// set; only the small F16 tables the float kernels need become buffers of
// their own. Every tensor's type and extents are checked against the
// configuration here, so no kernel is ever handed a tensor it would read
// past the end of or misread.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/expected.h"
#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/gguf/gguf_file.h"
#include "quarn-tts/tts/config.h"
#include "quarn-tts/tts/model_error.h"

namespace qtts {

struct TensorRef {
  BufferRef buffer;
  uint64_t offset = 0;
  // False for a talker layer matrix that the file does not hold.
  bool present = true;
  // A table's rows (its outer extent); 1 for a vector.
  uint64_t rows = 1;

  BufferBinding binding() const { return {buffer, static_cast<size_t>(offset)}; }
};

struct LayerWeights {
  TensorRef attnNorm, attnQ, attnQNorm, attnK, attnKNorm, attnV, attnOutput, ffnNorm, ffnGate, ffnUp, ffnDown;
};

struct PredictorLayerWeights {
  LayerWeights weights;
  // attnQ, attnK, attnV, attnOutput, ffnGate, ffnUp, ffnDown.
  std::array<GgmlType, 7> types{};
};

struct TalkerWeights {
  std::vector<LayerWeights> layers;
  TensorRef textEmbd, textProjFc1Weight, textProjFc1Bias, textProjFc2Weight, textProjFc2Bias;
  TensorRef codecEmbd;
  TensorRef codecHead;  // F32, a buffer of its own
  TensorRef outputNorm;
  BufferRef fileBuffer;
  std::shared_ptr<const vexa::base::MappedFile> mapping;
  bool textEmbdIsQ8_0 = false;
  bool hasProjections = false;
};

struct PredictorWeights {
  std::vector<PredictorLayerWeights> layers;
  std::vector<BufferRef> codecEmbd;  // 15 F32 tables
  std::vector<BufferRef> lmHead;     // 15 F32 heads
  TensorRef outputNorm;
  BufferRef fileBuffer;
  std::shared_ptr<const vexa::base::MappedFile> mapping;
};

// The text the engine gives when a stripped talker file would have to run
// its layers.
inline constexpr const char* kStrippedTalkerText =
    "the GPU prefill requires the Q8_0 projections in the GGUF file (this talker file is stripped of them)";

vexa::Expected<TalkerWeights, ModelError> qttsLoadTalkerWeights(ComputeContext& context, const GgufFile& file,
                                                                  const TalkerConfig& config);
vexa::Expected<PredictorWeights, ModelError> qttsLoadPredictorWeights(ComputeContext& context, const GgufFile& file,
                                                                        const PredictorConfig& config);

}  // namespace qtts
