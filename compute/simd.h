#pragma once
// Lane helpers shared by every engine's vectorised kernels; each function
// carries the target it is compiled for, so callers choose at run time.
// GCC 12's AVX-512 headers start some intrinsics from deliberately undefined
// registers, which its own warning then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

namespace vexa::compute {

__attribute__((target("avx2,fma"))) inline float horizontalSum(__m256 v) {
  __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
  return _mm_cvtss_f32(sum);
}

__attribute__((target("avx512f,avx2,fma"))) inline float horizontalSum512(__m512 v) {
  __m256 low = _mm512_castps512_ps256(v);
  __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
  return horizontalSum(_mm256_add_ps(low, high));
}

// Eight bytes as eight floats.
__attribute__((target("avx2,fma"))) inline __m256 signedBytes8(const void* at) {
  return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(static_cast<const __m128i*>(at))));
}
__attribute__((target("avx2,fma"))) inline __m256 unsignedBytes8(__m128i bytes) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

}  // namespace vexa::compute
