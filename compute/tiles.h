#pragma once
// The register tiles of every engine's matrix products: a few weight rows
// against four input rows, each load used several times. A value's sum runs
// lane by lane over the inputs in steps of the vector's width; the caller
// adds the lanes, the inputs' tail and whatever follows, so a value's bits do
// not depend on which rows share its tile.
#include <cstddef>
#include <cstdint>

#include "compute/kernels.h"
#include "compute/simd.h"

namespace vexa::compute {

// Eight weights from `index` on, widened to floats.
template <DType D>
__attribute__((target("avx2,fma"), always_inline)) inline __m256 load8(const void* base, size_t index) {
  if constexpr (D == DType::f32) {
    return _mm256_loadu_ps(static_cast<const float*>(base) + index);
  } else {
    __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(base) + index));
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(half), 16));
  }
}

template <DType D>
__attribute__((target("avx512f"), always_inline)) inline __m512 load16(const void* base, size_t index) {
  if constexpr (D == DType::f32) {
    return _mm512_loadu_ps(static_cast<const float*>(base) + index);
  } else {
    __m256i half = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const uint16_t*>(base) + index));
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(half), 16));
  }
}

// acc[r][i] = the lanes of Σ xs[i][c]·w[row0 + r·k + c] over c < k8: three
// weight rows (from element row0, k apart) against four input rows.
template <DType D>
__attribute__((target("avx2,fma"), always_inline)) inline void tile3x4(const float* const xs[4], const void* w,
                                                                      size_t row0, size_t k, size_t k8,
                                                                      __m256 acc[3][4]) {
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 4; ++i) acc[r][i] = _mm256_setzero_ps();
  for (size_t c = 0; c < k8; c += 8) {
    __m256 w0 = load8<D>(w, row0 + c);
    __m256 w1 = load8<D>(w, row0 + k + c);
    __m256 w2 = load8<D>(w, row0 + 2 * k + c);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      __m256 xv = _mm256_loadu_ps(xs[i] + c);
      acc[0][i] = _mm256_fmadd_ps(xv, w0, acc[0][i]);
      acc[1][i] = _mm256_fmadd_ps(xv, w1, acc[1][i]);
      acc[2][i] = _mm256_fmadd_ps(xv, w2, acc[2][i]);
    }
  }
}

// The same sixteen lanes wide, four weight rows against four input rows.
template <DType D>
__attribute__((target("avx512f,avx2,fma"), always_inline)) inline void tile4x4(const float* const xs[4],
                                                                               const void* w, size_t row0,
                                                                               size_t k, size_t k16,
                                                                               __m512 acc[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 4; ++i) acc[r][i] = _mm512_setzero_ps();
  for (size_t c = 0; c < k16; c += 16) {
    __m512 ws[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) ws[r] = load16<D>(w, row0 + static_cast<size_t>(r) * k + c);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      __m512 xv = _mm512_loadu_ps(xs[i] + c);
#pragma GCC unroll 4
      for (int r = 0; r < 4; ++r) acc[r][i] = _mm512_fmadd_ps(xv, ws[r], acc[r][i]);
    }
  }
}

// One weight row (from element row0) against one input row, eight lanes
// apart over c < k8.
template <DType D>
__attribute__((target("avx2,fma"), always_inline)) inline __m256 rowLanes8(const float* x, const void* w, size_t row0,
                                                                          size_t k8) {
  __m256 acc = _mm256_setzero_ps();
  for (size_t c = 0; c < k8; c += 8) acc = _mm256_fmadd_ps(_mm256_loadu_ps(x + c), load8<D>(w, row0 + c), acc);
  return acc;
}

template <DType D>
__attribute__((target("avx512f,avx2,fma"), always_inline)) inline __m512 rowLanes16(const float* x, const void* w,
                                                                                   size_t row0, size_t k16) {
  __m512 acc = _mm512_setzero_ps();
  for (size_t c = 0; c < k16; c += 16) acc = _mm512_fmadd_ps(_mm512_loadu_ps(x + c), load16<D>(w, row0 + c), acc);
  return acc;
}

}  // namespace vexa::compute
