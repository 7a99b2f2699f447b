/*
 * Applies activations, scalings, table look-ups and normalisations in plain scalar loops. The
 * elementwise functions take begin and end as value indices, while the two normalisations take
 * them as row numbers. Disjoint ranges write disjoint results and can run in parallel; argmax
 * instead scans its whole input in one call.
 */
#include "quarn-tts/compute/kernels_pointwise.h"

#include <algorithm>
#include <cmath>

#include "quarn-tts/gguf/gguf_convert.h"

namespace qtts::kernels {

void add(float* dst, const float* src, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) dst[i] += src[i];
}

void copy(const float* src, float* dst, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) dst[i] = src[i];
}

void siluGate(const float* gate, const float* up, float* out, size_t begin, size_t end) {
  // For a very negative gate the exponential becomes infinite and the quotient goes to zero, not
  // NaN.
  for (size_t i = begin; i < end; ++i) out[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

void snake(float* x, const float* alpha, const float* beta, uint32_t channels, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    // The index is absolute, so a range may begin in the middle of a row.
    const size_t c = i % channels;
    const float s = std::sin(std::exp(alpha[c]) * x[i]);
    // exp(beta) alone can underflow to zero for a very negative beta, hence the added guard.
    x[i] += s * s / (std::exp(beta[c]) + kSnakeGuard);
  }
}

void gelu(float* x, size_t begin, size_t end) {
  constexpr float kAlpha = 0.7978845608028654f;  // √(2/π)
  for (size_t i = begin; i < end; ++i) {
    const float v = x[i];
    // The cube can overflow to infinity for huge inputs; the clamp gives tanh a bounded argument.
    const float u = std::clamp(kAlpha * (v + 0.044715f * v * v * v), -kGeluBound, kGeluBound);
    x[i] = 0.5f * v * (1.0f + std::tanh(u));
  }
}

void tanhInPlace(float* x, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) x[i] = std::tanh(x[i]);
}

void scaleChannels(float* a, const float* b, uint32_t channels, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) a[i] *= b[i % channels];
}

void gatherF16(const uint8_t* table, uint32_t row, uint32_t dim, float* out, size_t begin, size_t end) {
  // Two bytes per value: row 3 of dim 4 starts at byte 24. Values are joined low byte first, so
  // the table needs no alignment.
  const uint8_t* at = table + static_cast<size_t>(row) * dim * 2;
  for (size_t i = begin; i < end; ++i)
    out[i] = qttsHalfToFloat(static_cast<uint16_t>(at[2 * i] | (at[2 * i + 1] << 8)));
}

void gatherQ8_0(const uint8_t* table, uint32_t row, uint32_t dim, float* out, size_t begin, size_t end) {
  // A block is a 2-byte scale followed by 32 signed bytes, so dim must be a multiple of 32.
  // Element 40 lies in block 1, at byte 34 + 2 + 8 = 44 of the row.
  const uint8_t* at = table + static_cast<size_t>(row) * (dim / 32) * 34;
  for (size_t i = begin; i < end; ++i) {
    const uint8_t* block = at + i / 32 * 34;
    const float d = qttsHalfToFloat(static_cast<uint16_t>(block[0] | (block[1] << 8)));
    out[i] = d * static_cast<float>(static_cast<int8_t>(block[2 + i % 32]));
  }
}

uint32_t argmax(const float* values, uint32_t n) {
  uint32_t best = 0;
  bool found = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (std::isnan(values[i])) continue;
    // found lets the first non-NaN value win whatever it is. Ties keep the lowest index, so {NaN,
    // 2, 5, 5} gives 2; empty or all-NaN input gives 0.
    if (!found || values[i] > values[best]) {
      best = i;
      found = true;
    }
  }
  return best;
}

// The sums run in double: a row is summed once per row, and a float sum of
// two thousand squares already loses digits that the output shows.
void rmsNorm(const float* in, const float* weight, float* out, uint32_t dim, float eps, size_t begin, size_t end) {
  for (size_t r = begin; r < end; ++r) {
    const float* x = in + r * dim;
    double squares = 0.0;
    for (uint32_t i = 0; i < dim; ++i) squares += static_cast<double>(x[i]) * x[i];
    // A positive eps keeps an all-zero row finite.
    const float inverse = static_cast<float>(1.0 / std::sqrt(squares / dim + eps));
    float* y = out + r * dim;
    for (uint32_t i = 0; i < dim; ++i) y[i] = x[i] * inverse * weight[i];
  }
}

void layerNorm(const float* in, const float* weight, const float* bias, float* out, uint32_t dim, float eps,
               size_t begin, size_t end) {
  for (size_t r = begin; r < end; ++r) {
    const float* x = in + r * dim;
    double sum = 0.0;
    for (uint32_t i = 0; i < dim; ++i) sum += x[i];
    const double mean = sum / dim;
    double squares = 0.0;
    // The variance needs the finished mean, hence a second pass. Row {1, 3} has mean 2 and
    // variance 1, so with eps 0 it becomes {−1, 1} before weight and bias.
    for (uint32_t i = 0; i < dim; ++i) squares += (x[i] - mean) * (x[i] - mean);
    const float inverse = static_cast<float>(1.0 / std::sqrt(squares / dim + eps));
    const auto m = static_cast<float>(mean);
    float* y = out + r * dim;
    for (uint32_t i = 0; i < dim; ++i) y[i] = (x[i] - m) * inverse * weight[i] + bias[i];
  }
}

}  // namespace qtts::kernels
