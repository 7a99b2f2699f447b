#pragma once
// One talker step: the input embedding of a single new position through
// every talker layer, attending over the cache and appending to it, then
// the output norm and the codec head. One pass, finished before return.
#include <array>
#include <optional>
#include <string>

#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/tts/config.h"
#include "quarn-tts/tts/dispatch.h"
#include "quarn-tts/tts/kv_cache.h"
#include "quarn-tts/tts/weights.h"

namespace qtts {

// The step's working buffers, reused from step to step. `x` holds the input
// embedding when a step starts and the final residual state when it ends;
// `normed` then holds the output-normed state and `logits` the raw scores.
struct TalkerScratch {
  BufferRef x, normed, q, k, v, attnOut, projOut, gate, up, down, logits;
  BufferRef zeroBias;  // `vocab` zeros: the codec head has no bias
};

// What one layer step needs of either transformer's configuration.
struct LayerShape {
  uint32_t hidden, heads, kvHeads, headDim, qDim, kvDim, ffn;
  float eps, ropeBase;
};
LayerShape qttsLayerShape(const TalkerConfig& config);
LayerShape qttsLayerShape(const PredictorConfig& config);

// The block types of attnQ, attnK, attnV, attnOutput, ffnGate, ffnUp and
// ffnDown; the talker's are all Q8_0.
using MatrixTypes = std::array<GgmlType, 7>;
inline constexpr MatrixTypes kTalkerMatrixTypes = {GgmlType::Q8_0, GgmlType::Q8_0, GgmlType::Q8_0, GgmlType::Q8_0,
                                                   GgmlType::Q8_0, GgmlType::Q8_0, GgmlType::Q8_0};

ComputeResult<TalkerScratch> qttsTalkerScratchNew(ComputeContext& context, const TalkerConfig& config);
// The single-position buffers of a transformer of `shape` with `vocab`
// logits.
ComputeResult<TalkerScratch> qttsStepScratchNew(ComputeContext& context, const LayerShape& shape, uint32_t vocab);

// One layer at position `pos` of a single-position step: `s.x` through the
// layer, its key and value stored at row `pos` of `keys` and `values`, and
// attention over rows 0 … pos. Each product by its matrix's type; gate and
// up in one fused dispatch when both are Q8_0 or both Q4_K.
void qttsEncodeLayerStep(Encoder& e, const LayerShape& c, const LayerWeights& L, const MatrixTypes& types,
                         const BufferRef& keys, const BufferRef& values, uint32_t pos, const TalkerScratch& s);

// The failure's text, or nothing. Refused without running: a full cache,
// and a talker whose layer matrices are absent.
std::optional<std::string> qttsTalkerStep(const TalkerConfig& config, ComputeContext& context,
                                          const TalkerWeights& weights, KvCache& cache, const TalkerScratch& s);

// The step's dispatches recorded into `pass`, which the caller finishes
// and then counts the new position in the cache.
std::optional<std::string> qttsEncodeTalkerStep(const TalkerConfig& config, ComputePass& pass,
                                                const TalkerWeights& weights, const KvCache& cache,
                                                const TalkerScratch& s);

// The buffers of a pass over several positions at once, `rows` rows each.
struct RowsScratch {
  BufferRef normed, q, k, v, attn, proj, gate, up, down;
};
ComputeResult<RowsScratch> qttsRowsScratchNew(ComputeContext& context, const LayerShape& shape, uint32_t rows);

// One layer over positions 0 … rows − 1 at once, causal: row p of `x` is
// position p, and keys and values fill cache rows 0 … rows − 1. The norms,
// rotations, attention and element-wise steps take all rows in one dispatch;
// the products run once per row.
void qttsEncodeLayerRows(Encoder& e, const LayerShape& c, const LayerWeights& L, const MatrixTypes& types,
                         const BufferRef& keys, const BufferRef& values, const BufferRef& x, uint32_t rows,
                         const RowsScratch& s);

// Whether every layer holds its seven matrices.
bool qttsTalkerHasMatrices(const TalkerWeights& weights);

}  // namespace qtts
