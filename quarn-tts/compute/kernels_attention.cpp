/*
 * Computes softmax attention one head at a time and applies the rotary embedding in place. For
 * attention, queryOf turns each work item into pointers to one query, its key/value column and its
 * output slice, and attend processes that item alone. Items write disjoint slices, so separate
 * ranges can run in parallel. The vector and scalar variants differ only in the dot and axpy
 * routines they call.
 */
#include "quarn-tts/compute/kernels_attention.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "compute/cpu_level.h"
#include "compute/kernels.h"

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

// Scores, their softmax, and the weighted sum of the value rows.
template <bool Vector>
void attend(const Query& a) {
  namespace compute = vexa::compute;
  const auto dot = Vector ? compute::dot : compute::dotReference;
  const auto axpy = Vector ? compute::axpy : compute::axpyReference;
  const int length = static_cast<int>(a.headDim);
  // Kept per thread, so it stops allocating once it has grown; each slot below count is rewritten
  // before it is read.
  thread_local std::vector<float> scores;
  scores.resize(a.count);
  float max = -INFINITY;
  for (uint32_t i = 0; i < a.count; ++i) {
    scores[i] = a.scale * dot(a.q, a.k + i * a.stride, length);
    max = std::max(max, scores[i]);
  }
  float total = 0.0f;
  for (uint32_t i = 0; i < a.count; ++i) {
    // Subtracting the maximum makes the largest term exp(0) = 1, so large finite scores cannot
    // overflow and total cannot fall to zero.
    scores[i] = std::exp(scores[i] - max);
    total += scores[i];
  }
  // Cleared because axpy accumulates; with count 0 the output stays zero.
  std::fill(a.out, a.out + a.headDim, 0.0f);
  for (uint32_t i = 0; i < a.count; ++i) axpy(scores[i] / total, a.v + i * a.stride, a.out, length);
}

Query queryOf(const Attention& a, uint32_t row, uint32_t head, uint32_t count) {
  const size_t qWidth = static_cast<size_t>(a.heads) * a.headDim;
  const size_t kvWidth = static_cast<size_t>(a.kvHeads) * a.headDim;
  // Multiplying before dividing keeps the integer mapping right: with 16 heads, 8 key/value heads
  // and headDim 64, head 5 gives 5·8/16 = 2, so column 128.
  const size_t kvColumn = static_cast<size_t>(head) * a.kvHeads / a.heads * a.headDim;
  return {a.q + row * qWidth + head * a.headDim,  a.k + kvColumn, a.v + kvColumn, kvWidth, count, a.headDim, a.scale,
          a.out + row * qWidth + head * a.headDim};
}

template <bool Vector>
void causal(const Attention& a, size_t itemBegin, size_t itemEnd) {
  for (size_t item = itemBegin; item < itemEnd; ++item) {
    // With 4 heads, item 10 is position 2, head 2, and attends to 3 rows.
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
  vexa::compute::currentLevel() == vexa::compute::Level::scalar ? causal<false>(a, itemBegin, itemEnd) : causal<true>(a, itemBegin, itemEnd);
}

void cacheAttentionReference(const Attention& a, size_t headBegin, size_t headEnd) {
  cache<false>(a, headBegin, headEnd);
}

void cacheAttention(const Attention& a, size_t headBegin, size_t headEnd) {
  vexa::compute::currentLevel() == vexa::compute::Level::scalar ? cache<false>(a, headBegin, headEnd) : cache<true>(a, headBegin, headEnd);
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
      // With headDim 4 and freqBase 10000, pair (0, 2) turns by the position itself and pair (1,
      // 3) by position/100.
      const double angle = position * std::pow(static_cast<double>(freqBase), -2.0 * i / headDim);
      const float c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
      // Both values are saved before either is overwritten.
      const float a = x[i], b = x[i + half];
      x[i] = a * c - b * s;
      x[i + half] = a * s + b * c;
    }
  }
}

}  // namespace qtts::kernels
