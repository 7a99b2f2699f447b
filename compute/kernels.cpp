/*
 * Multiplies batches of tokens by weight matrices, with a dot product, a scaled add and GELU
 * beside it. The dispatching functions read currentLevel() on each call and choose vector code or
 * the plain reference loop. matmul passes its one product to matmulMany, which lays the rows of
 * all products end to end, splits that range among the workers and has matmulRows compute each
 * piece. Pieces write different output rows, so they need no lock. dot, axpy and geluTanh use the
 * same eight-lane code at both wide levels.
 */
#include "compute/kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "compute/cpu_level.h"
#include "compute/simd.h"
#include "compute/tiles.h"
#include "compute/worker_pool.h"

namespace vexa::compute {
namespace {

// The index counts elements, not bytes, and any dtype other than f32 is read as bf16.
float weightAt(const Matrix& w, size_t index) {
  return w.dtype == DType::f32 ? static_cast<const float*>(w.data)[index]
                               : bf16ToFloat(static_cast<const uint16_t*>(w.data)[index]);
}

// Three weight rows against four tokens at a time: twelve accumulators, each
// weight and input vector loaded once per step. Rows go in tiles small enough
// to stay in cache while every token passes over them.
template <DType D>
__attribute__((target("avx2,fma"))) void matmulRowsVector(const float* x, int n, const Matrix& w, float* y,
                                                          int rowBegin, int rowEnd) {
  // A multiple of three, so only the last tile of a range can leave rows for the one-row loop.
  constexpr int kRowTile = 24;
  const int k = w.cols;
  // The part of a row that fills whole vectors: 41 columns give 40, and tail adds the last one in
  // scalar code.
  const int k8 = k & ~7;
  auto tail = [&](const float* xi, int row) {
    float s = 0.0f;
    for (int c = k8; c < k; ++c) s += xi[c] * weightAt(w, static_cast<size_t>(row) * k + c);
    return s;
  };
  for (int tileBegin = rowBegin; tileBegin < rowEnd; tileBegin += kRowTile) {
    const int tileEnd = std::min(rowEnd, tileBegin + kRowTile);
    for (int t = 0; t < n; t += 4) {
      const int tokens = std::min(4, n - t);
      const float* xs[4];
      // A short last group repeats its final token so that all four pointers stay valid. With n =
      // 6 the second group holds tokens 4, 5, 5, 5; tokens is 2 there, and the results of the
      // repeats are never stored.
      for (int i = 0; i < 4; ++i) xs[i] = x + static_cast<size_t>(t + std::min(i, tokens - 1)) * k;
      int row = tileBegin;
      // Ten rows go as 0, 3 and 6 in threes, and row 9 falls to the loop below.
      for (; row + 2 < tileEnd; row += 3) {
        __m256 acc[3][4];
        // Filled as acc[row][token], whereas y is laid out token first, hence the swapped indices
        // when storing.
        tile3x4<D>(xs, w.data, static_cast<size_t>(row) * k, static_cast<size_t>(k), static_cast<size_t>(k8), acc);
        for (int i = 0; i < tokens; ++i)
          for (int r = 0; r < 3; ++r)
            y[static_cast<size_t>(t + i) * w.rows + row + r] = horizontalSum(acc[r][i]) + tail(xs[i], row + r);
      }
      for (; row < tileEnd; ++row) {
        const size_t base = static_cast<size_t>(row) * k;
        for (int i = 0; i < tokens; ++i)
          y[static_cast<size_t>(t + i) * w.rows + row] =
              horizontalSum(rowLanes8<D>(xs[i], w.data, base, static_cast<size_t>(k8))) + tail(xs[i], row);
      }
    }
  }
}

// The same tiling sixteen lanes wide, four rows against four tokens.
template <DType D>
__attribute__((target("avx512f,avx2,fma"))) void matmulRowsAvx512(const float* x, int n, const Matrix& w, float* y,
                                                          int rowBegin, int rowEnd) {
  // A multiple of four, matching the row groups here: 130 rows make four full tiles, and the
  // remaining two rows go one by one.
  constexpr int kRowTile = 32;
  const int k = w.cols;
  // Rounds down to whole vectors of sixteen: 257 columns give 256.
  const int k16 = k & ~15;
  auto tail = [&](const float* xi, int row) {
    float s = 0.0f;
    for (int c = k16; c < k; ++c) s += xi[c] * weightAt(w, static_cast<size_t>(row) * k + c);
    return s;
  };
  for (int tileBegin = rowBegin; tileBegin < rowEnd; tileBegin += kRowTile) {
    const int tileEnd = std::min(rowEnd, tileBegin + kRowTile);
    for (int t = 0; t < n; t += 4) {
      const int tokens = std::min(4, n - t);
      const float* xs[4];
      for (int i = 0; i < 4; ++i) xs[i] = x + static_cast<size_t>(t + std::min(i, tokens - 1)) * k;
      int row = tileBegin;
      for (; row + 3 < tileEnd; row += 4) {
        __m512 acc[4][4];
        tile4x4<D>(xs, w.data, static_cast<size_t>(row) * k, static_cast<size_t>(k), static_cast<size_t>(k16), acc);
        for (int i = 0; i < tokens; ++i)
          for (int r = 0; r < 4; ++r)
            y[static_cast<size_t>(t + i) * w.rows + row + r] = horizontalSum512(acc[r][i]) + tail(xs[i], row + r);
      }
      for (; row < tileEnd; ++row) {
        const size_t base = static_cast<size_t>(row) * k;
        for (int i = 0; i < tokens; ++i)
          y[static_cast<size_t>(t + i) * w.rows + row] =
              horizontalSum512(rowLanes16<D>(xs[i], w.data, base, static_cast<size_t>(k16))) + tail(xs[i], row);
      }
    }
  }
}

// Fills only rows rowBegin to rowEnd - 1 of each token, yet steps through y by the full w.rows. y
// is thus always the start of the whole product, whichever part is computed.
void matmulRowsReference(const float* x, int n, const Matrix& w, float* y, int rowBegin, int rowEnd) {
  for (int t = 0; t < n; ++t)
    for (int row = rowBegin; row < rowEnd; ++row) {
      float sum = 0.0f;
      const size_t base = static_cast<size_t>(row) * w.cols;
      for (int c = 0; c < w.cols; ++c) sum += x[static_cast<size_t>(t) * w.cols + c] * weightAt(w, base + c);
      y[static_cast<size_t>(t) * w.rows + row] = sum;
    }
}

__attribute__((target("avx2,fma"))) float dotVector(const float* a, const float* b, int length) {
  // Two separate sums let the processor overlap the multiply-adds, since neither has to wait for
  // the other's result.
  __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
  int i = 0;
  for (; i + 16 <= length; i += 16) {
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
  }
  // Runs at most once, as fewer than 16 elements remain. A length of 259 takes sixteen wide steps,
  // skips this one and leaves three elements for the scalar loop.
  for (; i + 8 <= length; i += 8) acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
  float sum = horizontalSum(_mm256_add_ps(acc0, acc1));
  for (; i < length; ++i) sum += a[i] * b[i];
  return sum;
}

__attribute__((target("avx2,fma"))) void axpyVector(float scale, const float* x, float* y, int length) {
  __m256 s = _mm256_set1_ps(scale);
  int i = 0;
  for (; i + 8 <= length; i += 8)
    _mm256_storeu_ps(y + i, _mm256_fmadd_ps(s, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
  for (; i < length; ++i) y[i] += scale * x[i];
}

// e^x for x in [-88, 88] to about two ulp: 2^k · e^r with |r| ≤ ln 2 / 2 and
// a degree-6 polynomial for e^r.
__attribute__((target("avx2,fma"))) inline __m256 exp8(__m256 x) {
  // The upper limit keeps the exponent in range: at 88, k rounds to 127 and the biased exponent
  // below is 254, the last one that is still finite.
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-88.0f)), _mm256_set1_ps(88.0f));
  __m256 k = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                             _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // Subtracts k·ln 2 in two parts. The first constant is 355/512, short enough that its product
  // with k is exact; the second, negative, corrects it to ln 2. One rounded constant would cost
  // digits in r.
  __m256 r = _mm256_fnmadd_ps(k, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(k, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
  // The last step adds 1 + r to r² times the polynomial so far, completing e^r.
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  // Builds 2^k directly as a float's bits: k = 3 gives 130 shifted left by 23, which is
  // 0x41000000, or 8.0.
  __m256i exponent = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(exponent));
}

// 0.5·x·(1 + tanh u) is x / (1 + e^(-2u)).
__attribute__((target("avx2,fma"))) void geluTanhVector(float* x, size_t length) {
  // The factor -2 is folded into alpha, so power below is already the -2u of the formula.
  const __m256 alpha2 = _mm256_set1_ps(-2.0f * 0.7978845608028654f), cubic = _mm256_set1_ps(0.044715f);
  const __m256 one = _mm256_set1_ps(1.0f);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    __m256 v = _mm256_loadu_ps(x + i);
    // Computes v + 0.044715·v³ with one multiply-add at the end.
    __m256 inner = _mm256_fmadd_ps(_mm256_mul_ps(cubic, v), _mm256_mul_ps(v, v), v);
    __m256 power = _mm256_mul_ps(alpha2, inner);
    __m256 gelu = _mm256_div_ps(v, _mm256_add_ps(one, exp8(power)));
    // Far below zero e^(-2u) saturates while x keeps growing; GELU is 0 there.
    __m256 vanishing = _mm256_cmp_ps(power, _mm256_set1_ps(80.0f), _CMP_GT_OQ);
    // Clears the lanes marked as vanishing. At v = -10 the inner value is about -54.7 and power
    // about 87, above 80, so the result is 0; at v = -9 power is about 66 and the quotient is
    // kept.
    _mm256_storeu_ps(x + i, _mm256_andnot_ps(vanishing, gelu));
  }
  // The last elements, fewer than eight, go through the scalar formula; with none left the length
  // is 0 and nothing happens.
  geluTanhReference(x + i, length - i);
}

}  // namespace

// Widens one row to floats whatever its stored type; out needs room for w.cols values.
void loadRow(const Matrix& w, int row, float* out) {
  const size_t base = static_cast<size_t>(row) * w.cols;
  for (int c = 0; c < w.cols; ++c) out[c] = weightAt(w, base + c);
}

void matmulReference(const float* x, int n, const Matrix& w, float* y) { matmulRowsReference(x, n, w, y, 0, w.rows); }

// Computes rows b to e - 1 on the calling thread, with y pointing to the start of the whole
// output.
void matmulRows(const float* x, int n, const Matrix& w, float* y, int b, int e) {
  const bool f32 = w.dtype == DType::f32;
  switch (currentLevel()) {
    case Level::scalar:
      matmulRowsReference(x, n, w, y, b, e);
      break;
    case Level::avx2:
      f32 ? matmulRowsVector<DType::f32>(x, n, w, y, b, e) : matmulRowsVector<DType::bf16>(x, n, w, y, b, e);
      break;
    case Level::avx512:
      f32 ? matmulRowsAvx512<DType::f32>(x, n, w, y, b, e) : matmulRowsAvx512<DType::bf16>(x, n, w, y, b, e);
      break;
  }
}

// Sharing matmulMany's path means the splitting among threads is decided in one place.
void matmul(const float* x, int n, const Matrix& w, float* y, const Workers& workers) { matmulMany(x, n, {{&w, y}}, workers); }

void matmulMany(const float* x, int n, std::initializer_list<std::pair<const Matrix*, float*>> products,
                const Workers& workers) {
  // The rows of every product form one range, so one wait covers them all.
  std::vector<std::pair<const Matrix*, float*>> list(products);
  // Holds where each product begins in the joint range: products of 17 and 5 rows start at 0 and
  // 17, with a total of 22.
  std::vector<size_t> starts;
  size_t total = 0;
  // Starting at 1 keeps the divisor below above zero even for an empty list, as max(n, 1) does for
  // an empty batch.
  int cols = 1;
  for (const auto& [w, y] : list) {
    starts.push_back(total);
    total += static_cast<size_t>(w->rows);
    cols = std::max(cols, w->cols);
  }
  // Enough rows per chunk that a chunk's weights are worth a thread.
  size_t grain = std::max<size_t>(8, 65536 / static_cast<size_t>(cols * std::max(n, 1)));
  workers.parallelFor(total, grain, [&](size_t begin, size_t end) {
    // A chunk may cross from one product into the next. With starts 0 and 17, the chunk 10 to 20
    // becomes rows 10 to 17 of the first and 0 to 3 of the second, ends excluded; products it does
    // not touch fail the from < to test.
    for (size_t p = 0; p < list.size(); ++p) {
      size_t first = starts[p], last = first + static_cast<size_t>(list[p].first->rows);
      size_t from = std::max(begin, first), to = std::min(end, last);
      if (from < to)
        matmulRows(x, n, *list[p].first, list[p].second, static_cast<int>(from - first), static_cast<int>(to - first));
    }
  });
}

float dotReference(const float* a, const float* b, int length) {
  float sum = 0.0f;
  for (int i = 0; i < length; ++i) sum += a[i] * b[i];
  return sum;
}

float dot(const float* a, const float* b, int length) {
  return currentLevel() != Level::scalar ? dotVector(a, b, length) : dotReference(a, b, length);
}

void axpyReference(float scale, const float* x, float* y, int length) {
  for (int i = 0; i < length; ++i) y[i] += scale * x[i];
}

void axpy(float scale, const float* x, float* y, int length) {
  if (currentLevel() != Level::scalar)
    axpyVector(scale, x, y, length);
  else
    axpyReference(scale, x, y, length);
}

void geluTanhReference(float* x, size_t length) {
  constexpr float kAlpha = 0.7978845608028654f;  // sqrt(2 / pi)
  // Works in place, each element depending on itself alone, which lets geluTanhVector pass just
  // its remainder here.
  for (size_t i = 0; i < length; ++i)
    x[i] = 0.5f * x[i] * (1.0f + std::tanh(kAlpha * (x[i] + 0.044715f * x[i] * x[i] * x[i])));
}

void geluTanh(float* x, size_t length) {
  if (currentLevel() != Level::scalar)
    geluTanhVector(x, length);
  else
    geluTanhReference(x, length);
}

}  // namespace vexa::compute
