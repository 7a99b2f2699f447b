#pragma once
// The read that measures memory bandwidth, for setting the kernels' figures
// beside what the machine can stream.
#include <immintrin.h>

#include <cstdint>

namespace vexa::bench {

// Four vector accumulators, so the adds never hold back the loads.
__attribute__((target("avx2"))) inline uint64_t readAll(const uint64_t* begin, const uint64_t* end) {
  __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  for (; begin + 16 <= end; begin += 16)
    for (int i = 0; i < 4; ++i)
      acc[i] = _mm256_add_epi64(acc[i], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(begin + 4 * i)));
  __m256i sum = _mm256_add_epi64(_mm256_add_epi64(acc[0], acc[1]), _mm256_add_epi64(acc[2], acc[3]));
  uint64_t lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), sum);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace vexa::bench
