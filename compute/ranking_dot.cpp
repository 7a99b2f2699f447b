/*
 * Scores a query against rows of floats or against signed byte codes, choosing AVX2 or scalar
 * loops at run time by currentLevel(). The float path runs through rankingDotRows, which
 * rankingDot calls with a single row, and both of its branches finish in foldLanes, so the closing
 * order of additions is written once. The byte-code path has its own pair of loops, whose results
 * may differ in the last bits. No state is kept between calls.
 */
#include "compute/ranking_dot.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "compute/cpu_level.h"

namespace vexa::compute {
namespace {

// Both versions keep eight running sums, one per lane of step i·8+lane, each a
// product rounded and then added (never fused), folded left to right at the
// end: the order fixes the bits. `b` may lie off a float's alignment.
float foldLanes(const float* lanes, const float* a, const float* b, size_t i, size_t n) {
  float sum = 0;
  for (size_t k = 0; k < 8; ++k) sum += lanes[k];
  // The tail follows the lanes: with n = 11 the callers' loops cover steps 0 to 7, i arrives as 8,
  // and steps 8 to 10 are added singly.
  for (; i < n; ++i) {
    float value;
    std::memcpy(&value, reinterpret_cast<const char*>(b) + i * sizeof(float), sizeof value);
    sum += a[i] * value;
  }
  return sum;
}

__attribute__((target("avx2"))) float foldVector(__m256 acc, const float* a, const float* b, size_t i,
                                                 size_t n) {
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, acc);
  return foldLanes(lanes, a, b, i, n);
}

// The target leaves out fma on purpose: a fused step rounds once where the scalar reference rounds
// twice, and the bits would part.
__attribute__((target("avx2"))) void dotRowsAvx2(const float* query, const float* rows, size_t count,
                                                 size_t n, float* scores) {
  // Rounds n down to a multiple of 8, so 19 gives 16 and foldVector takes the last three steps.
  const size_t n8 = n & ~size_t(7);
  size_t r = 0;
  // Four rows share each load of the query, and their four independent sums
  // hide the adder's latency.
  for (; r + 4 <= count; r += 4) {
    const float* row[4] = {rows + r * n, rows + (r + 1) * n, rows + (r + 2) * n, rows + (r + 3) * n};
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    for (size_t i = 0; i < n8; i += 8) {
      __m256 q = _mm256_loadu_ps(query + i);
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) acc[j] = _mm256_add_ps(acc[j], _mm256_mul_ps(q, _mm256_loadu_ps(row[j] + i)));
    }
    for (int j = 0; j < 4; ++j) scores[r + j] = foldVector(acc[j], query, row[j], n8, n);
  }
  // The up to three rows left over add in the same order as the blocks of four, so a score does
  // not depend on the row's position.
  for (; r < count; ++r) {
    const float* row = rows + r * n;
    __m256 acc = _mm256_setzero_ps();
    for (size_t i = 0; i < n8; i += 8)
      acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(query + i), _mm256_loadu_ps(row + i)));
    scores[r] = foldVector(acc, query, row, n8, n);
  }
}

// Fusing is allowed here because these sums need not match the reference bit for bit.
__attribute__((target("avx2,fma"))) float codesDotAvx2(const float* query, const int8_t* codes, size_t n) {
  __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i));
    __m256 low = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes));
    // The widening reads only the low eight bytes, so the upper eight are shifted down first.
    __m256 high = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(bytes, 8)));
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(query + i), low, acc0);
    acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(query + i + 8), high, acc1);
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, _mm256_add_ps(acc0, acc1));
  float sum = 0;
  for (float lane : lanes) sum += lane;
  for (; i < n; ++i) sum += query[i] * static_cast<float>(codes[i]);
  return sum;
}

}  // namespace

float codesDotReference(const float* query, const int8_t* codes, size_t n) {
  float sum = 0;
  for (size_t i = 0; i < n; ++i) sum += query[i] * static_cast<float>(codes[i]);
  return sum;
}

float codesDot(const float* query, const int8_t* codes, size_t n) {
  return currentLevel() != Level::scalar ? codesDotAvx2(query, codes, n) : codesDotReference(query, codes, n);
}

float rankingDotReference(const float* a, const float* b, size_t n) {
  float lanes[8] = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (size_t k = 0; k < 8; ++k) lanes[k] += a[i + k] * b[i + k];
  return foldLanes(lanes, a, b, i, n);
}

float rankingDot(const float* a, const float* b, size_t n) {
  float score;
  rankingDotRows(a, b, 1, n, &score);
  return score;
}

void rankingDotRows(const float* query, const float* rows, size_t count, size_t n, float* scores) {
  if (currentLevel() != Level::scalar) return dotRowsAvx2(query, rows, count, n, scores);
  // Rows lie whole floats apart, so an aligned first row means every row is aligned.
  if (reinterpret_cast<uintptr_t>(rows) % alignof(float) == 0) {
    for (size_t r = 0; r < count; ++r) scores[r] = rankingDotReference(query, rows + r * n, n);
    return;
  }
  // Rows left unaligned in a mapped file are read through an aligned copy.
  std::vector<float> row(n);
  for (size_t r = 0; r < count; ++r) {
    // The offset is counted in bytes, which keeps arithmetic and reads off a misaligned float
    // pointer.
    std::memcpy(row.data(), reinterpret_cast<const char*>(rows) + r * n * sizeof(float), n * sizeof(float));
    scores[r] = rankingDotReference(query, row.data(), n);
  }
}

}  // namespace vexa::compute
