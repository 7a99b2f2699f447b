/*
 * Allocates a transformer's whole key and value memory up front, one buffer pair per layer,
 * returning the first allocation error.
 */
#include "quarn-tts/tts/kv_cache.h"

namespace qtts {

ComputeResult<KvCache> qttsKvCacheNew(ComputeContext& context, uint32_t layers, uint32_t capacity, uint32_t kvHeads,
                                      uint32_t headDim) {
  KvCache cache;
  cache.capacity = capacity;
  cache.kvDim = kvHeads * headDim;
  // Widening capacity first keeps the whole product in size_t, clear of 32-bit overflow.
  const size_t bytes = size_t{capacity} * kvHeads * headDim * 4;
  for (uint32_t l = 0; l < layers; ++l) {
    auto keys = context.newBuffer(bytes);
    if (!keys) return keys.error();
    auto values = context.newBuffer(bytes);
    if (!values) return values.error();
    cache.keys.push_back(*keys);
    cache.values.push_back(*values);
  }
  return cache;
}

}  // namespace qtts
