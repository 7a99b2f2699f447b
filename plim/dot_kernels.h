#pragma once
// The dot products that rank the code index: a scalar reference and an AVX2
// twin that adds in the same order, so both give the same bits and a search
// ranks alike on every processor.
#include <cstddef>

namespace plim {

float plimDotReference(const float* a, const float* b, size_t n);
float plimDot(const float* a, const float* b, size_t n);

// scores[r] = plimDot(query, rows + r·n, n) for every r < count; `rows`
// need not be aligned to a float's size.
void plimDotRows(const float* query, const float* rows, size_t count, size_t n, float* scores);

// The best level this processor has, unless lowered (tests run each level the
// machine offers).
enum class DotLevel { scalar, avx2 };
DotLevel plimBestDotLevel();
void plimSetDotLevel(DotLevel wanted);

}  // namespace plim
