/*
 * Takes a whole prompt through the talker at once and returns a filled key/value cache with the
 * last position's hidden state. qttsPromptPass checks the process-wide slot under the prefill lock
 * to choose the path. With a callback, the rows are padded to the callback's length, handed over
 * with a causal mask, and the half floats it writes are widened into a new cache. Without one, the
 * layers are encoded over the embeddings buffer itself.
 */
#include "quarn-tts/tts/prompt_pass.h"

#include <cmath>
#include <cstring>

#include "quarn-tts/gguf/gguf_convert.h"
#include "quarn-tts/tts/transformer.h"

namespace qtts {
namespace {

struct PrefillSlot {
  QttsPrefillCallback callback = nullptr;
  void* context = nullptr;
  uint64_t maxLength = 0;
};

PrefillSlot& slot() {
  static PrefillSlot s;
  return s;
}

constexpr float kMasked = -1000000000.0f;

}  // namespace

std::mutex& qttsPrefillLock() {
  static std::mutex lock;
  return lock;
}

PrefillOutcome qttsPromptPass(const BufferRef& embeddings, uint32_t positions, const TalkerConfig& config,
                              ComputeContext& context, const TalkerWeights& weights, uint32_t capacity) {
  {
    // Held until the callback returns, so the callback must not take this lock again through
    // qttsPromptPass or qtts_set_ane_prefill. The engine's own pass runs after it is released.
    std::lock_guard guard(qttsPrefillLock());
    if (slot().callback) return qttsPrefillWithCallback(embeddings, positions, config, context, weights, capacity);
  }
  return qttsPrefillOnGpu(embeddings, positions, config, context, weights, capacity);
}

PrefillOutcome qttsPrefillWithCallback(const BufferRef& embeddings, uint32_t positions, const TalkerConfig& c,
                                       ComputeContext& context, const TalkerWeights&, uint32_t capacity) {
  const PrefillSlot s = slot();
  const uint64_t S = s.maxLength, P = positions;
  if (P > S) return std::string("e1");
  if (P == 0 || P > capacity || embeddings->length() < P * c.hidden * 4)
    return std::string("prompt does not fit: ") + std::to_string(P) + " positions";
  std::vector<float> input(S * c.hidden, 0.0f);
  std::memcpy(input.data(), embeddings->contents(), P * c.hidden * 4);
  // Row i marks what position i may attend to: 0 for columns 0 to i, kMasked elsewhere. With P = 2
  // and S = 3 the rows are 0 M M, 0 0 M and M M M, M being kMasked.
  std::vector<float> mask(S * S, kMasked);
  for (uint64_t i = 0; i < P; ++i)
    for (uint64_t j = 0; j <= i; ++j) mask[i * S + j] = 0.0f;
  std::vector<uint16_t> hidden(S * c.hidden, 0);
  std::vector<uint16_t> keys(uint64_t{c.layers} * S * c.kvDim, 0);
  std::vector<uint16_t> values(keys.size(), 0);
  const int32_t status = s.callback(s.context, input.data(), mask.data(), static_cast<int64_t>(S), hidden.data(),
                                    keys.data(), values.data());
  if (status != 0) return "e3 rc=" + std::to_string(status);

  auto cache = qttsKvCacheNew(context, c.layers, capacity, c.kvHeads, c.headDim);
  if (!cache) return cache.error().text();
  for (uint32_t l = 0; l < c.layers; ++l) {
    // The callback's blocks are S rows long per layer, of which only the first P are copied. With
    // S = 8 and kvDim = 4, layer 2 starts at 64.
    const size_t block = size_t{l} * S * c.kvDim;
    float* k = cache->keys[l]->floats();
    float* v = cache->values[l]->floats();
    for (size_t i = 0; i < P * c.kvDim; ++i) {
      k[i] = qttsHalfToFloat(keys[block + i]);
      v[i] = qttsHalfToFloat(values[block + i]);
    }
  }
  cache->length = positions;
  PrefillResult result{std::move(*cache), std::vector<float>(c.hidden)};
  // The last prompt row is P - 1; rows from P to S - 1 are padding.
  for (uint32_t i = 0; i < c.hidden; ++i) result.lastHidden[i] = qttsHalfToFloat(hidden[(P - 1) * c.hidden + i]);
  return result;
}

PrefillOutcome qttsPrefillOnGpu(const BufferRef& embeddings, uint32_t positions, const TalkerConfig& c,
                                ComputeContext& context, const TalkerWeights& w, uint32_t capacity) {
  if (!qttsTalkerHasMatrices(w)) return std::string(kStrippedTalkerText);
  const uint32_t P = positions;
  // The layers work in place on the buffer, so it must be writable.
  if (P == 0 || P > capacity || !embeddings->writable() || embeddings->length() < uint64_t{P} * c.hidden * 4)
    return std::string("prompt does not fit: ") + std::to_string(P) + " positions";
  auto cache = qttsKvCacheNew(context, c.layers, capacity, c.kvHeads, c.headDim);
  if (!cache) return cache.error().text();

  auto rows = qttsRowsScratchNew(context, qttsLayerShape(c), P);
  if (!rows) return rows.error().text();
  ComputePass pass = context.beginPass();
  Encoder e{pass, std::nullopt};
  for (uint32_t l = 0; l < c.layers; ++l)
    qttsEncodeLayerRows(e, qttsLayerShape(c), w.layers[l], kTalkerMatrixTypes, cache->keys[l], cache->values[l],
                        embeddings, P, *rows);
  if (e.failure) return *e.failure;
  // The row copied below is the pass's output, so the pass has to finish first.
  pass.finish();
  cache->length = P;
  PrefillResult result{std::move(*cache), std::vector<float>(c.hidden)};
  std::memcpy(result.lastHidden.data(), embeddings->contents() + size_t{P - 1} * c.hidden * 4, size_t{c.hidden} * 4);
  return result;
}

}  // namespace qtts

// Waits for a running callback to end, so once this returns the former context is no longer used
// by a pass. A null callback empties the slot.
extern "C" void qtts_set_ane_prefill(QttsPrefillCallback callback, void* context, uint32_t max_prompt_length) {
  std::lock_guard guard(qtts::qttsPrefillLock());
  qtts::slot() = {callback, context, callback ? max_prompt_length : 0};
}
