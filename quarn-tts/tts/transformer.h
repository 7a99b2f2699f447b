#pragma once
// One talker step: the input embedding of a single new position through
// every talker layer, attending over the cache and appending to it, then
// the output norm and the codec head. One pass, finished before return.
#include <optional>
#include <string>

#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/tts/config.h"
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

ComputeResult<TalkerScratch> qttsTalkerScratchNew(ComputeContext& context, const TalkerConfig& config);

// The failure's text, or nothing. Refused without running: a full cache,
// and a talker whose layer matrices are absent.
std::optional<std::string> qttsTalkerStep(const TalkerConfig& config, ComputeContext& context,
                                          const TalkerWeights& weights, KvCache& cache, const TalkerScratch& s);

// The step's dispatches recorded into `pass`, which the caller finishes
// and then counts the new position in the cache.
std::optional<std::string> qttsEncodeTalkerStep(const TalkerConfig& config, ComputePass& pass,
                                                const TalkerWeights& weights, const KvCache& cache,
                                                const TalkerScratch& s);

// Whether every layer holds its seven matrices.
bool qttsTalkerHasMatrices(const TalkerWeights& weights);

}  // namespace qtts
