/*
 * Computes linear maps, convolutions and transposed convolutions as tiles that write disjoint
 * outputs and can run in any order. Linear and conv share one path: place turns a tile index into
 * a block of rows and outputs, a Tile collects the pointers, and runTile picks the kernel for the
 * current instruction level. Conv first gathers each output row's taps into a flat column row,
 * which makes it a matrix product too. The transposed convolution groups output rows by phase and
 * lists the taps that reach them. The im2col and depthwise functions work by row instead of by
 * tile.
 */
#include "quarn-tts/compute/kernels_dense.h"

#include <algorithm>
#include <vector>

#include "compute/cpu_level.h"
#include "compute/simd.h"
#include "compute/tiles.h"

namespace qtts::kernels {
namespace {

using vexa::compute::currentLevel;
using vexa::compute::DType;
using vexa::compute::horizontalSum;
using vexa::compute::horizontalSum512;
using vexa::compute::Level;
using vexa::compute::rowLanes16;
using vexa::compute::rowLanes8;
using vexa::compute::tile3x4;
using vexa::compute::tile4x4;

constexpr uint32_t kRowTile = 4;   // input rows sharing each weight load
// Divisible by 3 and by 4, the weight rows per step of the two vector kernels, so only a narrower
// last tile reaches their single-output loops.
constexpr uint32_t kOutTile = 48;  // outputs of one tile: their weights stay in cache
constexpr uint32_t kTapTile = 16;  // outputs of one transposed-convolution tile

// Rounds up and gives 0 for a = 0, so an empty dimension yields no tiles. b must not be 0, and a +
// b − 1 must fit in 32 bits. For 100 outputs in tiles of 48 it gives 147 / 48 = 3.
uint32_t ceilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// The rows of one tile: up to four input rows against outputs n0 … n1 − 1,
// each value written to y[i·ldy + n].
struct Tile {
  // The first count entries are valid. count must be at least 1, since the vector kernels index
  // row count − 1.
  const float* rows[kRowTile];
  uint32_t count;
  const float* w;  // N rows of k
  const float* bias;
  uint32_t k;
  uint32_t n0, n1;
  float* y;
  // Step between output rows in y: the full output width, not the tile's.
  size_t ldy;
};

// Plain dot products summed left to right, so the rounding may differ from the lane-wise sums of
// the vector kernels.
void tileReference(const Tile& t) {
  for (uint32_t i = 0; i < t.count; ++i)
    for (uint32_t n = t.n0; n < t.n1; ++n) {
      const float* w = t.w + static_cast<size_t>(n) * t.k;
      float sum = 0.0f;
      for (uint32_t c = 0; c < t.k; ++c) sum += t.rows[i][c] * w[c];
      t.y[i * t.ldy + n] = sum + t.bias[n];
    }
}

// Three weight rows against four input rows: twelve accumulators, each load
// used three or four times. A value's sum runs lane by lane over the inputs
// in steps of eight, then across the lanes, then the tail, then the bias,
// the same whichever rows share its tile.
__attribute__((target("avx2,fma"))) void tileAvx2(const Tile& t) {
  // Inputs covered by whole vectors: k = 20 gives 16, and finish adds the other 4 one by one.
  const uint32_t k8 = t.k & ~7u;
  const float* xs[4];
  // A short tile repeats its last row to fill the four slots handed to the tile kernel. The sums
  // of the repeats are not stored, because the loops below stop at count.
  for (uint32_t i = 0; i < 4; ++i) xs[i] = t.rows[std::min(i, t.count - 1)];
  // Turns the lanes of one output into its final value. Both loops below go through it, so tail
  // and bias are added in the same order whether an output was computed in a block of three or
  // alone.
  auto finish = [&](uint32_t i, uint32_t n, __m256 acc) {
    const float* w = t.w + static_cast<size_t>(n) * t.k;
    float sum = horizontalSum(acc);
    for (uint32_t c = k8; c < t.k; ++c) sum += xs[i][c] * w[c];
    t.y[i * t.ldy + n] = sum + t.bias[n];
  };
  uint32_t n = t.n0;
  for (; n + 3 <= t.n1; n += 3) {
    __m256 acc[3][4];
    // acc[r][i] belongs to weight row n + r and input row i, hence the swapped indices when
    // finishing.
    tile3x4<DType::f32>(xs, t.w, static_cast<size_t>(n) * t.k, t.k, k8, acc);
    for (uint32_t i = 0; i < t.count; ++i)
      for (uint32_t r = 0; r < 3; ++r) finish(i, n + r, acc[r][i]);
  }
  // One or two outputs remain when the tile's width is not a multiple of 3. With 100 outputs the
  // last tile holds 96 to 99: one block of three and one single.
  for (; n < t.n1; ++n)
    for (uint32_t i = 0; i < t.count; ++i)
      finish(i, n, rowLanes8<DType::f32>(xs[i], t.w, static_cast<size_t>(n) * t.k, k8));
}

// The same sixteen lanes wide, four weight rows against four input rows.
__attribute__((target("avx512f,avx2,fma"))) void tileAvx512(const Tile& t) {
  // Whole vectors of sixteen: k = 30 leaves a tail of 14, where the eight-lane kernel leaves 6.
  const uint32_t k16 = t.k & ~15u;
  const float* xs[4];
  for (uint32_t i = 0; i < 4; ++i) xs[i] = t.rows[std::min(i, t.count - 1)];
  auto finish = [&](uint32_t i, uint32_t n, __m512 acc) {
    const float* w = t.w + static_cast<size_t>(n) * t.k;
    float sum = horizontalSum512(acc);
    for (uint32_t c = k16; c < t.k; ++c) sum += xs[i][c] * w[c];
    t.y[i * t.ldy + n] = sum + t.bias[n];
  };
  uint32_t n = t.n0;
  for (; n + 4 <= t.n1; n += 4) {
    __m512 acc[4][4];
    tile4x4<DType::f32>(xs, t.w, static_cast<size_t>(n) * t.k, t.k, k16, acc);
    for (uint32_t i = 0; i < t.count; ++i)
      for (uint32_t r = 0; r < 4; ++r) finish(i, n + r, acc[r][i]);
  }
  // Up to three outputs remain; a last tile holding outputs 96 to 99 leaves none.
  for (; n < t.n1; ++n)
    for (uint32_t i = 0; i < t.count; ++i)
      finish(i, n, rowLanes16<DType::f32>(xs[i], t.w, static_cast<size_t>(n) * t.k, k16));
}

// The level is read again for each tile. The kernels share one data layout, so the choice changes
// speed and rounding but not which cells are written.
void runTile(const Tile& t) {
  switch (currentLevel()) {
    case Level::scalar:
      return tileReference(t);
    case Level::avx2:
      return tileAvx2(t);
    case Level::avx512:
      return tileAvx512(t);
  }
}

// Tile index → (first row, first output) with the outputs fastest, so
// neighbouring tiles share their input rows.
struct TilePlace {
  uint32_t row0, rows, n0, n1;
};
// Needs a tile index below the total count, otherwise m − row0 wraps. With m = 10, n = 100 and
// outTile = 48 there are 3 output blocks per row block, so tile 7 is row block 2, output block 1:
// row0 = 8, rows = 2, n0 = 48, n1 = 96.
TilePlace place(size_t tile, uint32_t m, uint32_t n, uint32_t outTile) {
  const uint32_t nTiles = ceilDiv(n, outTile);
  TilePlace p;
  p.row0 = static_cast<uint32_t>(tile / nTiles) * kRowTile;
  p.rows = std::min(kRowTile, m - p.row0);
  p.n0 = static_cast<uint32_t>(tile % nTiles) * outTile;
  p.n1 = std::min(n, p.n0 + outTile);
  return p;
}

// The column row of output row t, written to col (inCh·kernel values).
void columnRow(const Conv& p, uint32_t t, float* col) {
  for (uint32_t c = 0; c < p.inCh; ++c)
    for (uint32_t j = 0; j < p.kernel; ++j) {
      // Signed 64-bit arithmetic lets the index go negative for taps before the first row. With
      // kernel 3 and dilation 2, row 3 reads rows −1, 1 and 3 for j = 0, 1, 2, and the first of
      // them becomes zero.
      const int64_t source = static_cast<int64_t>(t) - static_cast<int64_t>(p.kernel - 1 - j) * p.dilation;
      col[static_cast<size_t>(c) * p.kernel + j] = source < 0 ? 0.0f : p.in[static_cast<size_t>(source) * p.inCh + c];
    }
}

// The same row by taps: each tap's source row is one contiguous run of
// channels, written kernel apart.
void columnRowByTaps(const Conv& p, uint32_t t, float* col) {
  for (uint32_t j = 0; j < p.kernel; ++j) {
    const int64_t source = static_cast<int64_t>(t) - static_cast<int64_t>(p.kernel - 1 - j) * p.dilation;
    float* to = col + j;
    if (source < 0) {
      for (uint32_t c = 0; c < p.inCh; ++c) to[static_cast<size_t>(c) * p.kernel] = 0.0f;
    } else {
      // Reads are sequential and only the writes stride, which puts channel c at c · kernel + j,
      // the same layout columnRow fills.
      const float* from = p.in + static_cast<size_t>(source) * p.inCh;
      for (uint32_t c = 0; c < p.inCh; ++c) to[static_cast<size_t>(c) * p.kernel] = from[c];
    }
  }
}

}  // namespace

// For 10 rows and 100 outputs this is 3 · 3 = 9 tiles. The cast comes before the product so that
// it is not computed in 32 bits.
size_t linearTiles(const Linear& p) { return static_cast<size_t>(ceilDiv(p.m, kRowTile)) * ceilDiv(p.n, kOutTile); }

// Walks the same tiles as linear, so for a given range both write the same cells.
void linearReference(const Linear& p, size_t tileBegin, size_t tileEnd) {
  for (size_t tile = tileBegin; tile < tileEnd; ++tile) {
    TilePlace at = place(tile, p.m, p.n, kOutTile);
    for (uint32_t m = at.row0; m < at.row0 + at.rows; ++m)
      for (uint32_t n = at.n0; n < at.n1; ++n) {
        const float* x = p.x + static_cast<size_t>(m) * p.k;
        const float* w = p.w + static_cast<size_t>(n) * p.k;
        float sum = 0.0f;
        for (uint32_t c = 0; c < p.k; ++c) sum += x[c] * w[c];
        p.y[static_cast<size_t>(m) * p.n + n] = sum + p.bias[n];
      }
  }
}

void linear(const Linear& p, size_t tileBegin, size_t tileEnd) {
  for (size_t tile = tileBegin; tile < tileEnd; ++tile) {
    TilePlace at = place(tile, p.m, p.n, kOutTile);
    // y already points at the tile's first row, so kernels count rows from 0. The weights and bias
    // stay at their start because n0 and n1 are absolute output indices.
    Tile t{{}, at.rows, p.w, p.bias, p.k, at.n0, at.n1, p.y + static_cast<size_t>(at.row0) * p.n, p.n};
    for (uint32_t i = 0; i < at.rows; ++i) t.rows[i] = p.x + static_cast<size_t>(at.row0 + i) * p.k;
    runTile(t);
  }
}

size_t convTiles(const Conv& p) {
  return static_cast<size_t>(ceilDiv(p.seqLen, kRowTile)) * ceilDiv(p.outCh, kOutTile);
}

void convReference(const Conv& p, size_t tileBegin, size_t tileEnd) {
  for (size_t tile = tileBegin; tile < tileEnd; ++tile) {
    TilePlace at = place(tile, p.seqLen, p.outCh, kOutTile);
    for (uint32_t t = at.row0; t < at.row0 + at.rows; ++t)
      for (uint32_t o = at.n0; o < at.n1; ++o) {
        float sum = 0.0f;
        for (uint32_t c = 0; c < p.inCh; ++c)
          for (uint32_t j = 0; j < p.kernel; ++j) {
            const int64_t source = static_cast<int64_t>(t) - static_cast<int64_t>(p.kernel - 1 - j) * p.dilation;
            // Skipping these taps equals, for finite weights, multiplying by the zeros that the
            // column form stores for them.
            if (source >= 0)
              sum += p.w[(static_cast<size_t>(o) * p.inCh + c) * p.kernel + j] *
                     p.in[static_cast<size_t>(source) * p.inCh + c];
          }
        p.out[static_cast<size_t>(t) * p.outCh + o] = sum + p.bias[o];
      }
  }
}

// The tile's column rows, built in this thread's scratch, times the weight
// seen as [outCh][inCh·kernel].
void conv(const Conv& p, size_t tileBegin, size_t tileEnd) {
  // The scalar level reads the input directly and needs no column rows.
  if (currentLevel() == Level::scalar) return convReference(p, tileBegin, tileEnd);
  thread_local std::vector<float> scratch;
  const size_t width = static_cast<size_t>(p.inCh) * p.kernel;
  // Room for the rows of a full tile. A shorter last tile may leave older data in the rest, which
  // no row pointer refers to.
  scratch.resize(width * kRowTile);
  for (size_t tile = tileBegin; tile < tileEnd; ++tile) {
    TilePlace at = place(tile, p.seqLen, p.outCh, kOutTile);
    // Each output channel is one row of inCh · kernel weights here, so that product must fit in
    // the 32-bit k.
    Tile t{{},
           at.rows,
           p.w,
           p.bias,
           static_cast<uint32_t>(width),
           at.n0,
           at.n1,
           p.out + static_cast<size_t>(at.row0) * p.outCh,
           p.outCh};
    // Each tile builds its own column rows, even when the tile before it used the same ones, so a
    // range may start at any tile.
    for (uint32_t i = 0; i < at.rows; ++i) {
      columnRowByTaps(p, at.row0 + i, scratch.data() + i * width);
      t.rows[i] = scratch.data() + i * width;
    }
    runTile(t);
  }
}

void im2colReference(const Conv& p, float* col, size_t rowBegin, size_t rowEnd) {
  const size_t width = static_cast<size_t>(p.inCh) * p.kernel;
  // col is indexed by absolute row, so separate ranges can fill one shared buffer without
  // overlapping.
  for (size_t t = rowBegin; t < rowEnd; ++t) columnRow(p, static_cast<uint32_t>(t), col + t * width);
}

void im2col(const Conv& p, float* col, size_t rowBegin, size_t rowEnd) {
  if (currentLevel() == Level::scalar) return im2colReference(p, col, rowBegin, rowEnd);
  const size_t width = static_cast<size_t>(p.inCh) * p.kernel;
  for (size_t t = rowBegin; t < rowEnd; ++t) columnRowByTaps(p, static_cast<uint32_t>(t), col + t * width);
}

// A tile is the outputs of one block of channels over every row of one
// phase (row modulo stride): those rows read the same taps, so the tile's
// weights stay in cache while its rows pass.
size_t convTransposeTiles(const ConvTranspose& p) {
  // Phases at or beyond outLen have no rows and get no tiles: stride 5 with outLen 3 gives 3
  // phases, and 40 channels give 3 blocks, so 9 tiles.
  return static_cast<size_t>(std::min(p.stride, p.outLen)) * ceilDiv(p.outCh, kTapTile);
}

namespace {

// The (tap, input row) pairs that reach output row t, taps ascending.
uint32_t tapsOf(const ConvTranspose& p, uint32_t t, uint32_t* taps, uint32_t* rows) {
  uint32_t count = 0;
  // Row t of the cropped output is row t + kernel − stride of the full one, and input row r
  // reaches it through tap full − r · stride. With kernel 4, stride 2 and t = 0, full is 2: tap 0
  // takes row 1, tap 2 takes row 0, and taps 1 and 3 drop out.
  const int64_t full = static_cast<int64_t>(t) + static_cast<int64_t>(p.kernel) - p.stride;
  for (uint32_t j = 0; j < p.kernel; ++j) {
    const int64_t span = full - j;
    // The sign needs its own test, since a negative span can divide evenly and would give a
    // negative row.
    if (span < 0 || span % p.stride) continue;
    const int64_t row = span / p.stride;
    // Rows past the end of the input drop out here, so the tap list can change within a phase near
    // its last output rows.
    if (row >= p.seqLen) continue;
    taps[count] = j;
    rows[count++] = static_cast<uint32_t>(row);
  }
  return count;
}

// Rows t, t + stride, … (group of them, at most three) read the same taps
// from consecutive input rows; four outputs of three rows share each load.
// A value's sum runs lane by lane over the taps and channels in order, then
// across the lanes, then the channels' tail, then the bias, however its
// rows and outputs are grouped.
__attribute__((target("avx2,fma"))) void convTransposeRowsAvx2(const ConvTranspose& p, uint32_t t, uint32_t group,
                                                               uint32_t o0, uint32_t o1, const uint32_t* taps,
                                                               const uint32_t* rows, uint32_t count) {
  const uint32_t cv = p.inCh - p.inCh % 8;
  auto weights = [&](uint32_t o, uint32_t i) { return p.w + (static_cast<size_t>(o) * p.kernel + taps[i]) * p.inCh; };
  // Row k of the group reads input row rows[i] + k for tap i.
  auto input = [&](uint32_t i, uint32_t k) {
    // A short group repeats its last row, so the fixed loops over three rows load only input that
    // the group really uses.
    return p.in + static_cast<size_t>(rows[i] + std::min(k, group - 1)) * p.inCh;
  };
  uint32_t o = o0;
  for (; o + 4 <= o1; o += 4) {
    // acc[k][r] holds row k, output o + r. The channels beyond cv go to a separate scalar tail,
    // because they recur for each tap while the lanes are summed across only once, at the end.
    __m256 acc[3][4];
    float tail[3][4] = {};
    for (auto& row : acc)
      for (auto& a : row) a = _mm256_setzero_ps();
    for (uint32_t i = 0; i < count; ++i) {
      const float* x[3] = {input(i, 0), input(i, 1), input(i, 2)};
      const float* w[4] = {weights(o, i), weights(o + 1, i), weights(o + 2, i), weights(o + 3, i)};
      for (uint32_t c = 0; c < cv; c += 8) {
        __m256 wv[4] = {_mm256_loadu_ps(w[0] + c), _mm256_loadu_ps(w[1] + c), _mm256_loadu_ps(w[2] + c),
                        _mm256_loadu_ps(w[3] + c)};
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
          __m256 xv = _mm256_loadu_ps(x[k] + c);
#pragma GCC unroll 4
          for (int r = 0; r < 4; ++r) acc[k][r] = _mm256_fmadd_ps(xv, wv[r], acc[k][r]);
        }
      }
      for (uint32_t c = cv; c < p.inCh; ++c)
        for (int k = 0; k < 3; ++k)
          for (int r = 0; r < 4; ++r) tail[k][r] += x[k][c] * w[r][c];
    }
    // Output rows of a group lie stride apart although their input rows are adjacent. With count 0
    // the sums are zero and the value is just the bias.
    for (uint32_t k = 0; k < group; ++k)
      for (int r = 0; r < 4; ++r)
        p.out[static_cast<size_t>(t + k * p.stride) * p.outCh + o + r] =
            horizontalSum(acc[k][r]) + tail[k][r] + p.bias[o + r];
  }
  // Reached only when the channel block's width is not a multiple of 4. k stays below group here,
  // so no row is repeated.
  for (; o < o1; ++o)
    for (uint32_t k = 0; k < group; ++k) {
      __m256 acc = _mm256_setzero_ps();
      float tail = 0.0f;
      for (uint32_t i = 0; i < count; ++i) {
        const float* x = input(i, k);
        const float* w = weights(o, i);
        for (uint32_t c = 0; c < cv; c += 8) acc = _mm256_fmadd_ps(_mm256_loadu_ps(x + c), _mm256_loadu_ps(w + c), acc);
        for (uint32_t c = cv; c < p.inCh; ++c) tail += x[c] * w[c];
      }
      p.out[static_cast<size_t>(t + k * p.stride) * p.outCh + o] = horizontalSum(acc) + tail + p.bias[o];
    }
}

// The same sixteen lanes wide.
__attribute__((target("avx512f,avx2,fma"))) void convTransposeRowsAvx512(const ConvTranspose& p, uint32_t t,
                                                                         uint32_t group, uint32_t o0, uint32_t o1,
                                                                         const uint32_t* taps, const uint32_t* rows,
                                                                         uint32_t count) {
  // With inCh 24, 16 channels run in vectors and 8 go to the tail, while the eight-lane kernel has
  // no tail, so the two levels can round differently.
  const uint32_t cv = p.inCh - p.inCh % 16;
  auto weights = [&](uint32_t o, uint32_t i) { return p.w + (static_cast<size_t>(o) * p.kernel + taps[i]) * p.inCh; };
  // Row k of the group reads input row rows[i] + k for tap i.
  auto input = [&](uint32_t i, uint32_t k) {
    return p.in + static_cast<size_t>(rows[i] + std::min(k, group - 1)) * p.inCh;
  };
  uint32_t o = o0;
  for (; o + 4 <= o1; o += 4) {
    __m512 acc[3][4];
    float tail[3][4] = {};
    for (auto& row : acc)
      for (auto& a : row) a = _mm512_setzero_ps();
    for (uint32_t i = 0; i < count; ++i) {
      const float* x[3] = {input(i, 0), input(i, 1), input(i, 2)};
      const float* w[4] = {weights(o, i), weights(o + 1, i), weights(o + 2, i), weights(o + 3, i)};
      for (uint32_t c = 0; c < cv; c += 16) {
        __m512 wv[4] = {_mm512_loadu_ps(w[0] + c), _mm512_loadu_ps(w[1] + c), _mm512_loadu_ps(w[2] + c),
                        _mm512_loadu_ps(w[3] + c)};
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
          __m512 xv = _mm512_loadu_ps(x[k] + c);
#pragma GCC unroll 4
          for (int r = 0; r < 4; ++r) acc[k][r] = _mm512_fmadd_ps(xv, wv[r], acc[k][r]);
        }
      }
      for (uint32_t c = cv; c < p.inCh; ++c)
        for (int k = 0; k < 3; ++k)
          for (int r = 0; r < 4; ++r) tail[k][r] += x[k][c] * w[r][c];
    }
    // Stops at group, so the sums of repeated rows are not stored.
    for (uint32_t k = 0; k < group; ++k)
      for (int r = 0; r < 4; ++r)
        p.out[static_cast<size_t>(t + k * p.stride) * p.outCh + o + r] =
            horizontalSum512(acc[k][r]) + tail[k][r] + p.bias[o + r];
  }
  for (; o < o1; ++o)
    for (uint32_t k = 0; k < group; ++k) {
      __m512 acc = _mm512_setzero_ps();
      float tail = 0.0f;
      for (uint32_t i = 0; i < count; ++i) {
        const float* x = input(i, k);
        const float* w = weights(o, i);
        for (uint32_t c = 0; c < cv; c += 16)
          acc = _mm512_fmadd_ps(_mm512_loadu_ps(x + c), _mm512_loadu_ps(w + c), acc);
        for (uint32_t c = cv; c < p.inCh; ++c) tail += x[c] * w[c];
      }
      p.out[static_cast<size_t>(t + k * p.stride) * p.outCh + o] = horizontalSum512(acc) + tail + p.bias[o];
    }
}

}  // namespace

void convTransposeReference(const ConvTranspose& p, size_t tileBegin, size_t tileEnd) {
  const uint32_t oTiles = ceilDiv(p.outCh, kTapTile);
  // One slot per tap is enough, as each tap contributes at most one input row.
  std::vector<uint32_t> taps(p.kernel), rows(p.kernel);
  for (size_t tile = tileBegin; tile < tileEnd; ++tile) {
    // Channel blocks vary fastest: with 3 blocks, tile 7 is phase 2, block 1, whose channels start
    // at 16.
    const uint32_t phase = static_cast<uint32_t>(tile / oTiles);
    const uint32_t o0 = static_cast<uint32_t>(tile % oTiles) * kTapTile, o1 = std::min(p.outCh, o0 + kTapTile);
    for (uint32_t t = phase; t < p.outLen; t += p.stride) {
      const uint32_t count = tapsOf(p, t, taps.data(), rows.data());
      for (uint32_t o = o0; o < o1; ++o) {
        float sum = 0.0f;
        for (uint32_t i = 0; i < count; ++i)
          for (uint32_t c = 0; c < p.inCh; ++c)
            sum += p.w[(static_cast<size_t>(o) * p.kernel + taps[i]) * p.inCh + c] *
                   p.in[static_cast<size_t>(rows[i]) * p.inCh + c];
        p.out[static_cast<size_t>(t) * p.outCh + o] = sum + p.bias[o];
      }
    }
  }
}

void convTranspose(const ConvTranspose& p, size_t tileBegin, size_t tileEnd) {
  if (currentLevel() == Level::scalar) return convTransposeReference(p, tileBegin, tileEnd);
  const uint32_t oTiles = ceilDiv(p.outCh, kTapTile);
  // Kept per thread and resized to the current kernel. Old contents do not matter, as tapsOf
  // writes the first count entries before they are read.
  thread_local std::vector<uint32_t> taps, rows, nextTaps, nextRows;
  for (auto* list : {&taps, &rows, &nextTaps, &nextRows}) list->resize(p.kernel);
  for (size_t tile = tileBegin; tile < tileEnd; ++tile) {
    const uint32_t phase = static_cast<uint32_t>(tile / oTiles);
    const uint32_t o0 = static_cast<uint32_t>(tile % oTiles) * kTapTile, o1 = std::min(p.outCh, o0 + kTapTile);
    for (uint32_t t = phase; t < p.outLen;) {
      const uint32_t count = tapsOf(p, t, taps.data(), rows.data());
      // The following rows of the phase join while they read the same taps.
      uint32_t group = 1;
      for (; group < 3 && t + group * p.stride < p.outLen; ++group) {
        // Equal taps mean that each input row has moved on by exactly one, so the first member's
        // rows serve the whole group. With kernel 4, stride 2, seqLen 3 and outLen 6, phase 0 has
        // taps {0, 2} at t = 0 and t = 2 but only {2} at t = 4, so it splits into a group of two
        // and a single row.
        const uint32_t next = tapsOf(p, t + group * p.stride, nextTaps.data(), nextRows.data());
        if (next != count || !std::equal(taps.begin(), taps.begin() + count, nextTaps.begin())) break;
      }
      if (currentLevel() == Level::avx512)
        convTransposeRowsAvx512(p, t, group, o0, o1, taps.data(), rows.data(), count);
      else
        convTransposeRowsAvx2(p, t, group, o0, o1, taps.data(), rows.data(), count);
      // group is at least 1, so the loop advances for any nonzero stride.
      t += group * p.stride;
    }
  }
}

// Each channel has its own weights and reads only its own input channel, with the same scalar loop
// at every level. Rows are absolute, and a range also reads up to kernel − 1 input rows before it,
// so in and out must not share storage.
void depthwiseConv(const float* in, const float* w, const float* bias, float* out, uint32_t channels, uint32_t kernel,
                   size_t rowBegin, size_t rowEnd) {
  for (size_t t = rowBegin; t < rowEnd; ++t)
    for (uint32_t c = 0; c < channels; ++c) {
      float sum = 0.0f;
      for (uint32_t j = 0; j < kernel; ++j) {
        // With kernel 3, row 1 skips tap 0 and reads rows 0 and 1 through taps 1 and 2.
        const int64_t source = static_cast<int64_t>(t) - static_cast<int64_t>(kernel - 1 - j);
        if (source >= 0) sum += w[static_cast<size_t>(c) * kernel + j] * in[static_cast<size_t>(source) * channels + c];
      }
      out[t * channels + c] = sum + bias[c];
    }
}

}  // namespace qtts::kernels
