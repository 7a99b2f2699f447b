#pragma once
// The attention memory of one transformer for one sequence: per layer a
// key and a value buffer of capacity × kvDim floats, position-major, with
// the number of positions filled. The capacity never grows.
#include <cstdint>
#include <vector>

#include "quarn-tts/compute/compute_context.h"

namespace qtts {

struct KvCache {
  std::vector<BufferRef> keys;
  std::vector<BufferRef> values;
  uint32_t length = 0;
  uint32_t capacity = 0;
  uint32_t kvDim = 0;
};

ComputeResult<KvCache> qttsKvCacheNew(ComputeContext& context, uint32_t layers, uint32_t capacity, uint32_t kvHeads,
                                      uint32_t headDim);

}  // namespace qtts
