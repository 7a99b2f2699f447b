#pragma once
// The dot products that rank search results: a scalar reference and an AVX2
// twin that adds in the same order, so both give the same bits and a search
// ranks alike on every processor (the AVX-512 level runs the AVX2 twin).
#include <cstddef>
#include <cstdint>

namespace vexa::compute {

float rankingDotReference(const float* a, const float* b, size_t n);
float rankingDot(const float* a, const float* b, size_t n);

// scores[r] = rankingDot(query, rows + r·n, n) for every r < count; `rows`
// need not be aligned to a float's size.
void rankingDotRows(const float* query, const float* rows, size_t count, size_t n, float* scores);

// Σ query[i]·codes[i] over signed 8-bit codes, in any order: the quick first
// pass of a search over a quantized copy, whose error bound holds for every
// order.
float codesDotReference(const float* query, const int8_t* codes, size_t n);
float codesDot(const float* query, const int8_t* codes, size_t n);

}  // namespace vexa::compute
