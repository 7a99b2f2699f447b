#pragma once
// Softmax attention with grouped key/value heads (query head h reads
// key/value head h·kvHeads/heads), and the rotary position embedding.
#include <cstddef>
#include <cstdint>

namespace qtts::kernels {

struct Attention {
  const float* q;  // rows of heads·headDim
  const float* k;  // rows of kvHeads·headDim
  const float* v;
  float* out;  // rows of heads·headDim
  uint32_t positions, heads, kvHeads, headDim;
  float scale;
};

// Causal: position p of each head attends to positions 0 … p. One work item
// per (position, head), position-major.
void causalAttentionReference(const Attention& a, size_t itemBegin, size_t itemEnd);
void causalAttention(const Attention& a, size_t itemBegin, size_t itemEnd);

// One query row over all `positions` cached rows; one work item per head.
void cacheAttentionReference(const Attention& a, size_t headBegin, size_t headEnd);
void cacheAttention(const Attention& a, size_t headBegin, size_t headEnd);

// Rows of heads·headDim values; row r is at position firstPosition + r.
// Element i of a head turns with element i + headDim/2 by the angle
// position · freqBase^(−2i/headDim). One work item per (row, head).
void rotaryEmbedding(float* data, uint32_t heads, uint32_t headDim, float freqBase, uint32_t firstPosition,
                     size_t itemBegin, size_t itemEnd);

}  // namespace qtts::kernels
