#include "quarn-tts/compute/kernels_attention.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quarn-tts/compute/kernel_level.h"
#include "quarn-tts/compute/simd.h"

namespace qtts::kernels {
namespace {

struct Query {
  const float* q;
  const float* k;  // first key of the head's column
  const float* v;
  size_t stride;  // between positions
  uint32_t count;
  uint32_t headDim;
  float scale;
  float* out;
};

float dotReference(const float* a, const float* b, uint32_t n) {
  float sum = 0.0f;
  for (uint32_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

__attribute__((target("avx2,fma"))) float dotAvx2(const float* a, const float* b, uint32_t n) {
  __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
  }
  for (; i + 8 <= n; i += 8) acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
  float sum = horizontalSum(_mm256_add_ps(acc0, acc1));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

__attribute__((target("avx2,fma"))) void axpyAvx2(float scale, const float* x, float* y, uint32_t n) {
  __m256 s = _mm256_set1_ps(scale);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(y + i, _mm256_fmadd_ps(s, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
  for (; i < n; ++i) y[i] += scale * x[i];
}

// Scores, their softmax, and the weighted sum of the value rows.
template <bool Vector>
void attend(const Query& a) {
  thread_local std::vector<float> scores;
  scores.resize(a.count);
  float max = -INFINITY;
  for (uint32_t i = 0; i < a.count; ++i) {
    const float* key = a.k + i * a.stride;
    scores[i] = a.scale * (Vector ? dotAvx2(a.q, key, a.headDim) : dotReference(a.q, key, a.headDim));
    max = std::max(max, scores[i]);
  }
  float total = 0.0f;
  for (uint32_t i = 0; i < a.count; ++i) {
    scores[i] = std::exp(scores[i] - max);
    total += scores[i];
  }
  std::fill(a.out, a.out + a.headDim, 0.0f);
  for (uint32_t i = 0; i < a.count; ++i) {
    const float weight = scores[i] / total;
    const float* value = a.v + i * a.stride;
    if constexpr (Vector) {
      axpyAvx2(weight, value, a.out, a.headDim);
    } else {
      for (uint32_t d = 0; d < a.headDim; ++d) a.out[d] += weight * value[d];
    }
  }
}

Query queryOf(const Attention& a, uint32_t row, uint32_t head, uint32_t count) {
  const size_t qWidth = static_cast<size_t>(a.heads) * a.headDim;
  const size_t kvWidth = static_cast<size_t>(a.kvHeads) * a.headDim;
  const size_t kvColumn = static_cast<size_t>(head) * a.kvHeads / a.heads * a.headDim;
  return {a.q + row * qWidth + head * a.headDim,  a.k + kvColumn, a.v + kvColumn, kvWidth, count, a.headDim, a.scale,
          a.out + row * qWidth + head * a.headDim};
}

template <bool Vector>
void causal(const Attention& a, size_t itemBegin, size_t itemEnd) {
  for (size_t item = itemBegin; item < itemEnd; ++item) {
    const auto position = static_cast<uint32_t>(item / a.heads);
    attend<Vector>(queryOf(a, position, static_cast<uint32_t>(item % a.heads), position + 1));
  }
}

template <bool Vector>
void cache(const Attention& a, size_t headBegin, size_t headEnd) {
  for (size_t head = headBegin; head < headEnd; ++head)
    attend<Vector>(queryOf(a, 0, static_cast<uint32_t>(head), a.positions));
}

}  // namespace

void causalAttentionReference(const Attention& a, size_t itemBegin, size_t itemEnd) {
  causal<false>(a, itemBegin, itemEnd);
}

void causalAttention(const Attention& a, size_t itemBegin, size_t itemEnd) {
  currentLevel() == Level::scalar ? causal<false>(a, itemBegin, itemEnd) : causal<true>(a, itemBegin, itemEnd);
}

void cacheAttentionReference(const Attention& a, size_t headBegin, size_t headEnd) {
  cache<false>(a, headBegin, headEnd);
}

void cacheAttention(const Attention& a, size_t headBegin, size_t headEnd) {
  currentLevel() == Level::scalar ? cache<false>(a, headBegin, headEnd) : cache<true>(a, headBegin, headEnd);
}

void rotaryEmbedding(float* data, uint32_t heads, uint32_t headDim, float freqBase, uint32_t firstPosition,
                     size_t itemBegin, size_t itemEnd) {
  const uint32_t half = headDim / 2;
  for (size_t item = itemBegin; item < itemEnd; ++item) {
    const size_t row = item / heads;
    // Angles in double: positions reach the hundreds, where a float angle
    // would already be off in its fourth digit.
    const double position = static_cast<double>(firstPosition) + static_cast<double>(row);
    float* x = data + item * headDim;
    for (uint32_t i = 0; i < half; ++i) {
      const double angle = position * std::pow(static_cast<double>(freqBase), -2.0 * i / headDim);
      const float c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
      const float a = x[i], b = x[i + half];
      x[i] = a * c - b * s;
      x[i + half] = a * s + b * c;
    }
  }
}

}  // namespace qtts::kernels
