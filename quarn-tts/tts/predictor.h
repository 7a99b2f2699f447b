#pragma once
// The code predictor: codes 1 to 15 of a frame from the talker's final
// normalised state and the frame's code 0, each the largest logit of its
// own output head, chosen greedily one position after another.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/expected.h"
#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/tts/config.h"
#include "quarn-tts/tts/kv_cache.h"
#include "quarn-tts/tts/transformer.h"
#include "quarn-tts/tts/weights.h"

namespace qtts {

inline constexpr uint32_t kPredictedCodes = 15;

// Made once per generation and reused by every frame: nothing a run leaves
// here is read by the next.
struct PredictorScratch {
  KvCache cache;      // 20 positions; a run fills 16
  TalkerScratch step;  // single-position buffers, `vocab` logits
  RowsScratch pair;    // the two-position pass
  BufferRef pairRows;  // positions 0 and 1 of the residual stream
  BufferRef code0Row;
  BufferRef codes;  // 15 uint32: code j at index j − 1
};

ComputeResult<PredictorScratch> qttsPredictorScratchNew(const PredictorConfig& config, ComputeContext& context);

// `talkerState` holds `hidden` floats; code0 must be a row of the talker's
// codecEmbd. The failure's text, or the 15 codes.
vexa::Expected<std::array<uint32_t, kPredictedCodes>, std::string> qttsPredictCodes(
    std::span<const float> talkerState, uint32_t code0, const PredictorConfig& config, ComputeContext& context,
    const PredictorWeights& weights, const TensorRef& talkerCodecEmbd, PredictorScratch& scratch);

}  // namespace qtts
