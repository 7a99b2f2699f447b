#pragma once
// Matrix–vector products over quantised weights read in place, in the
// published block layouts: Q4_0 and Q8_0 (32 values a block), Q4_K and
// Q6_K (256). A matrix of N rows and K inputs is N rows of K / block
// consecutive blocks; K is a multiple of the block.
#include <cstddef>
#include <cstdint>

#include "quarn-tts/gguf/ggml_type.h"

namespace qtts::kernels {

bool isProductType(GgmlType type);
size_t quantRowBytes(GgmlType type, uint32_t k);
// One row of k values (whole blocks) widened to floats.
void dequantRow(GgmlType type, const uint8_t* row, float* out, uint32_t k);

// y[n] = Σ_k W[n][k]·x[k] for n in [rowBegin, rowEnd).
void matvecReference(GgmlType type, const float* x, const uint8_t* w, float* y, uint32_t k, size_t rowBegin,
                     size_t rowEnd);
// The same at the current level.
void matvec(GgmlType type, const float* x, const uint8_t* w, float* y, uint32_t k, size_t rowBegin, size_t rowEnd);

}  // namespace qtts::kernels
