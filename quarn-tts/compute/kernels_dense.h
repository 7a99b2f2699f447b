#pragma once
// Products and convolutions over 32-bit float rows: the linear map with a
// bias, the length-preserving convolution (causal: (kernel − 1) · dilation
// zero rows stand before the first row), its column matrix, the transposed
// convolution (cropped by kernel − stride rows at each end) and the
// depthwise convolution. Work is cut into tiles of output values; each tile
// computes its values alone, in a fixed order, so any split of the tiles
// over threads gives the same numbers.
#include <cstddef>
#include <cstdint>

namespace qtts::kernels {

// Y[m][n] = Σ_k W[n][k]·X[m][k] + bias[n]: M rows of K inputs, N outputs.
struct Linear {
  const float* x;
  const float* w;
  const float* bias;
  float* y;
  uint32_t m, k, n;
};
size_t linearTiles(const Linear& p);
void linearReference(const Linear& p, size_t tileBegin, size_t tileEnd);
void linear(const Linear& p, size_t tileBegin, size_t tileEnd);

// Output row t, channel o: bias[o] + Σ_c Σ_j W[o][c][j]·in[t − (kernel − 1 − j)·dilation][c].
struct Conv {
  const float* in;
  const float* w;
  const float* bias;
  float* out;
  uint32_t seqLen, inCh, outCh, kernel, dilation;
};
size_t convTiles(const Conv& p);
void convReference(const Conv& p, size_t tileBegin, size_t tileEnd);
void conv(const Conv& p, size_t tileBegin, size_t tileEnd);

// col[t][c·kernel + j] = in[t − (kernel − 1 − j)·dilation][c], 0 before the
// first row; one work item per row t.
void im2colReference(const Conv& p, float* col, size_t rowBegin, size_t rowEnd);
void im2col(const Conv& p, float* col, size_t rowBegin, size_t rowEnd);

// W[o][j][c]; outLen rows: the full output of (seqLen − 1)·stride + kernel
// rows without its first kernel − stride.
struct ConvTranspose {
  const float* in;
  const float* w;
  const float* bias;
  float* out;
  uint32_t seqLen, inCh, outCh, kernel, stride, outLen;
};
size_t convTransposeTiles(const ConvTranspose& p);
void convTransposeReference(const ConvTranspose& p, size_t tileBegin, size_t tileEnd);
void convTranspose(const ConvTranspose& p, size_t tileBegin, size_t tileEnd);

// W[c][j]; causal like `Conv` with dilation 1; one work item per row.
void depthwiseConv(const float* in, const float* w, const float* bias, float* out, uint32_t channels, uint32_t kernel,
                   size_t rowBegin, size_t rowEnd);

}  // namespace qtts::kernels
