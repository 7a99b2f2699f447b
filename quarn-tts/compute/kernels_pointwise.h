#pragma once
// Element-wise kernels, row gathers and normalisations. Each takes the
// range [begin, end) of its work items (elements, rows or vectors as the
// comment says), so a dispatch can split it over threads.
#include <cstddef>
#include <cstdint>

namespace qtts::kernels {

// Elements.
void add(float* dst, const float* src, size_t begin, size_t end);
void copy(const float* src, float* dst, size_t begin, size_t end);
// SiLU(gate)·up, SiLU(x) = x / (1 + e^(−x)); out may be gate.
void siluGate(const float* gate, const float* up, float* out, size_t begin, size_t end);
// x + sin²(e^alpha[c]·x) / (e^beta[c] + kSnakeGuard), c = element % channels.
inline constexpr float kSnakeGuard = 1e-9f;
void snake(float* x, const float* alpha, const float* beta, uint32_t channels, size_t begin, size_t end);
// 0.5·x·(1 + tanh(√(2/π)·(x + 0.044715·x³))), the tanh argument held to
// ±kGeluBound, where tanh is 1 to float precision.
inline constexpr float kGeluBound = 10.0f;
void gelu(float* x, size_t begin, size_t end);
void tanhInPlace(float* x, size_t begin, size_t end);
// a[e] ·= b[e % channels].
void scaleChannels(float* a, const float* b, uint32_t channels, size_t begin, size_t end);
// out[e] = the e-th value of row `row`: binary16 and Q8_0 tables.
void gatherF16(const uint8_t* table, uint32_t row, uint32_t dim, float* out, size_t begin, size_t end);
void gatherQ8_0(const uint8_t* table, uint32_t row, uint32_t dim, float* out, size_t begin, size_t end);

// The index of the first largest of n values; NaN never wins, 0 when all are NaN.
uint32_t argmax(const float* values, uint32_t n);

// Rows (vectors) of dim values: x / √(mean(x²) + eps) · weight.
void rmsNorm(const float* in, const float* weight, float* out, uint32_t dim, float eps, size_t begin, size_t end);
// (x − mean) / √(variance + eps) · weight + bias, per row.
void layerNorm(const float* in, const float* weight, const float* bias, float* out, uint32_t dim, float eps,
               size_t begin, size_t end);

}  // namespace qtts::kernels
