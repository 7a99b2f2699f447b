#pragma once
// The talker's pass over the whole prompt: every prompt position through
// every layer, filling the key/value cache and giving the last position's
// hidden state. The host's prefill callback does it when one is installed
// in the process-wide slot; the engine's own pass otherwise.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/expected.h"
#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/qtts.h"
#include "quarn-tts/tts/config.h"
#include "quarn-tts/tts/kv_cache.h"
#include "quarn-tts/tts/weights.h"

namespace qtts {

struct PrefillResult {
  KvCache cache;                  // length = the prompt's positions
  std::vector<float> lastHidden;  // the last layer's output at the last position, before the final norm
};

// Failures are the engine's texts: "e1", "e3 rc=<status>", the stripped
// talker's text, or the compute layer's.
using PrefillOutcome = vexa::Expected<PrefillResult, std::string>;

// `embeddings` holds `positions` rows of `hidden` floats; the engine's own
// pass uses it as its residual stream and leaves the final residual rows in
// it.
PrefillOutcome qttsPromptPass(const BufferRef& embeddings, uint32_t positions, const TalkerConfig& config,
                              ComputeContext& context, const TalkerWeights& weights, uint32_t capacity);
// Only while the prefill lock is held.
PrefillOutcome qttsPrefillWithCallback(const BufferRef& embeddings, uint32_t positions, const TalkerConfig& config,
                                       ComputeContext& context, const TalkerWeights& weights, uint32_t capacity);
PrefillOutcome qttsPrefillOnGpu(const BufferRef& embeddings, uint32_t positions, const TalkerConfig& config,
                                ComputeContext& context, const TalkerWeights& weights, uint32_t capacity);

// The process-wide prefill lock, which guards the slot.
std::mutex& qttsPrefillLock();

}  // namespace qtts
