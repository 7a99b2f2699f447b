/*
 * Lists the kernels by name and pairs each with two functions. The plan function works out from
 * the arguments how many bytes each buffer needs, how many items of work there are and what one
 * costs, or refuses bad arguments with a message. The run function then computes a range of those
 * items, b up to but not including e, through the kernels namespace. Both read constants by
 * argument index with u(i) and f(i), so those numbers must follow the letter string in the entry.
 */
#include "quarn-tts/compute/kernel_catalogue.h"

#include <algorithm>
#include <limits>

#include "quarn-tts/compute/kernels_attention.h"
#include "quarn-tts/compute/kernels_dense.h"
#include "quarn-tts/compute/kernels_pointwise.h"
#include "quarn-tts/compute/kernels_quant.h"

namespace qtts {
namespace {

using kernels::Attention;
using kernels::Conv;
using kernels::ConvTranspose;
using kernels::Linear;
using Plan = vexa::Expected<KernelPlan, std::string>;

constexpr uint64_t kFloat = 4;

// Products of extents saturate, so a huge request fails the size check
// instead of wrapping around to a small one.
uint64_t times(std::initializer_list<uint64_t> factors) {
  uint64_t product = 1;
  for (uint64_t f : factors) {
    // Dividing the limit keeps the test itself from overflowing: 2^32 times 2^32 saturates because
    // 2^32 > 2^32 − 1. A saturated result passed into an outer times call stays saturated unless a
    // factor there is 0.
    if (f != 0 && product > std::numeric_limits<uint64_t>::max() / f) return std::numeric_limits<uint64_t>::max();
    product *= f;
  }
  return product;
}

size_t items(uint64_t count) { return static_cast<size_t>(std::min<uint64_t>(count, SIZE_MAX)); }

// bytes are in binding order and must fit p.bytes, as the copy does not check. The cost is raised
// to at least 1, for instance when K is 0.
KernelPlan plan(std::initializer_list<uint64_t> bytes, uint64_t count, uint64_t cost) {
  KernelPlan p;
  std::copy(bytes.begin(), bytes.end(), p.bytes.begin());
  p.items = items(count);
  p.itemCost = items(std::max<uint64_t>(cost, 1));
  return p;
}

// ---- element-wise, gathers, norms ----

Plan planAdd(const KernelArgs& a) {
  const uint64_t n = times({a.u(2), kFloat});
  return plan({n, n}, a.u(2), 1);
}
void runAdd(const KernelArgs& a, size_t b, size_t e) { kernels::add(a.out(0), a.in(1), b, e); }

Plan planCopy(const KernelArgs& a) {
  // Offset and length are added in 64 bits, since a 32-bit sum could wrap to a small size: offset
  // 4294967295 plus length 1 has to ask for 2^32 floats, not 0.
  return plan({times({a.u(3), kFloat}), times({uint64_t{a.u(2)} + a.u(3), kFloat})}, a.u(3), 1);
}
void runCopy(const KernelArgs& a, size_t b, size_t e) { kernels::copy(a.in(0), a.out(1) + a.u(2), b, e); }

Plan planCacheWrite(const KernelArgs& a) {
  // A row is heads · head size, and the target must reach the end of row u(2): position 3 with 3
  // heads of 7 needs 4 · 21 · 4 = 336 bytes.
  const uint64_t row = times({a.u(3), a.u(4)});
  return plan({times({row, kFloat}), times({uint64_t{a.u(2)} + 1, row, kFloat})}, row, 1);
}
void runCacheWrite(const KernelArgs& a, size_t b, size_t e) {
  kernels::copy(a.in(0), a.out(1) + static_cast<size_t>(a.u(2)) * a.u(3) * a.u(4), b, e);
}

// A single item covers the whole search, so the range passed to runArgmax tells it nothing and is
// ignored there.
Plan planArgmax(const KernelArgs& a) { return plan({times({a.u(2), kFloat}), 4}, 1, a.u(2)); }
void runArgmax(const KernelArgs& a, size_t, size_t) {
  reinterpret_cast<uint32_t*>(a.buffers[1])[0] = kernels::argmax(a.in(0), a.u(2));
}

// The row index is read when the kernel runs, from what an earlier dispatch
// may have written; a row past the table's end gives zeros.
Plan planGatherByBuffer(const KernelArgs& a) { return plan({0, 4, times({a.u(3), kFloat})}, 1, a.u(3)); }
void runGatherByBuffer(const KernelArgs& a, size_t, size_t) {
  const uint32_t row = reinterpret_cast<const uint32_t*>(a.buffers[1])[0];
  const uint64_t dim = a.u(3);
  float* out = a.out(2);
  // The end of the row must fit, so row + 1 rows count: row 6 of dim 32 needs 7 · 32 · 4 = 896
  // bytes. The sum is done in 64 bits, so row 4294967295 does not wrap to 0.
  if (times({uint64_t{row} + 1, dim, kFloat}) > a.available[0]) {
    std::fill(out, out + dim, 0.0f);
    return;
  }
  kernels::copy(a.in(0) + row * dim, out, 0, dim);
}

Plan planGatherF16(const KernelArgs& a) {
  return plan({times({uint64_t{a.u(2)} + 1, a.u(3), 2}), times({a.u(3), kFloat})}, a.u(3), 1);
}
void runGatherF16(const KernelArgs& a, size_t b, size_t e) {
  kernels::gatherF16(a.raw(0), a.u(2), a.u(3), a.out(1), b, e);
}

Plan planGatherQ8_0(const KernelArgs& a) {
  // A row is a whole number of blocks, each 32 elements in 34 bytes, so dim 96 takes 102 bytes a
  // row and reading row 2 needs 306.
  if (a.u(3) % 32) return std::string("dim must be a multiple of 32");
  return plan({times({uint64_t{a.u(2)} + 1, a.u(3) / 32, 34}), times({a.u(3), kFloat})}, a.u(3), 1);
}
void runGatherQ8_0(const KernelArgs& a, size_t b, size_t e) {
  kernels::gatherQ8_0(a.raw(0), a.u(2), a.u(3), a.out(1), b, e);
}

Plan planSiluGate(const KernelArgs& a) {
  const uint64_t n = times({a.u(3), kFloat});
  return plan({n, n, n}, a.u(3), 8);
}
void runSiluGate(const KernelArgs& a, size_t b, size_t e) { kernels::siluGate(a.in(0), a.in(1), a.out(2), b, e); }

// One element per thread of the grid; the rows are the grid over the channels.
Plan planSnake(const KernelArgs& a) {
  if (a.u(3) == 0) return std::string("channels must not be 0");
  const uint64_t c = times({a.u(3), kFloat});
  return plan({times({a.threads, kFloat}), c, c}, a.threads, 16);
}
void runSnake(const KernelArgs& a, size_t b, size_t e) { kernels::snake(a.out(0), a.in(1), a.in(2), a.u(3), b, e); }

Plan planScaleChannels(const KernelArgs& a) {
  if (a.u(2) == 0) return std::string("channels must not be 0");
  return plan({times({a.threads, kFloat}), times({a.u(2), kFloat})}, a.threads, 1);
}
void runScaleChannels(const KernelArgs& a, size_t b, size_t e) {
  kernels::scaleChannels(a.out(0), a.in(1), a.u(2), b, e);
}

Plan planInPlace(const KernelArgs& a) { return plan({times({a.u(1), kFloat})}, a.u(1), 16); }
void runGelu(const KernelArgs& a, size_t b, size_t e) { kernels::gelu(a.out(0), b, e); }
void runTanh(const KernelArgs& a, size_t b, size_t e) { kernels::tanhInPlace(a.out(0), b, e); }

Plan planHeadNorm(const KernelArgs& a) {
  return plan({times({a.u(2), a.u(3), kFloat}), times({a.u(3), kFloat})}, a.u(2), a.u(3) * 3ull);
}
void runHeadNorm(const KernelArgs& a, size_t b, size_t e) {
  // Input and output are the same buffer here, so kernels::rmsNorm has to work in place;
  // runRowNorm binds a separate output.
  kernels::rmsNorm(a.in(0), a.in(1), a.out(0), a.u(3), a.f(4), b, e);
}

// One row per threadgroup of the grid.
Plan planRowNorm(const KernelArgs& a) {
  const uint64_t rows = times({a.groups, a.u(3), kFloat});
  return plan({rows, times({a.u(3), kFloat}), rows}, a.groups, a.u(3) * 3ull);
}
void runRowNorm(const KernelArgs& a, size_t b, size_t e) {
  kernels::rmsNorm(a.in(0), a.in(1), a.out(2), a.u(3), a.f(4), b, e);
}

// Plans one item whatever the grid holds. The k52 entry pairs this plan with runRowNorm, which
// then has row 0 alone to normalise.
Plan planVectorNorm(const KernelArgs& a) {
  const uint64_t row = times({a.u(3), kFloat});
  return plan({row, row, row}, 1, a.u(3) * 3ull);
}

Plan planLayerNorm(const KernelArgs& a) {
  const uint64_t rows = times({a.groups, a.u(4), kFloat}), row = times({a.u(4), kFloat});
  return plan({rows, row, row, rows}, a.groups, a.u(4) * 4ull);
}
void runLayerNorm(const KernelArgs& a, size_t b, size_t e) {
  kernels::layerNorm(a.in(0), a.in(1), a.in(2), a.out(3), a.u(4), a.f(5), b, e);
}

// ---- rotary embedding and attention ----

Plan planRotary(const KernelArgs& a) {
  if (a.u(3) % 2) return std::string("head_dim must be even");
  // The items are counted per position and head, not per thread: the odd k5 case plans 5 · 3 = 15
  // items although its grid has 135 threads.
  return plan({times({a.u(1), a.u(2), a.u(3), kFloat})}, times({a.u(1), a.u(2)}), a.u(3) * 20ull);
}
void runRotary(const KernelArgs& a, size_t b, size_t e) {
  kernels::rotaryEmbedding(a.out(0), a.u(2), a.u(3), a.f(4), a.u(5), b, e);
}

Plan planRotaryOne(const KernelArgs& a) {
  if (a.u(3) % 2) return std::string("head_dim must be even");
  return plan({times({a.u(2), a.u(3), kFloat})}, a.u(2), a.u(3) * 20ull);
}
void runRotaryOne(const KernelArgs& a, size_t b, size_t e) {
  // Calls the same kernel as runRotary, with the single position u(1) passed where that one passes
  // u(5); the items are then the heads alone.
  kernels::rotaryEmbedding(a.out(0), a.u(2), a.u(3), a.f(4), a.u(1), b, e);
}

// Returns an empty string when the counts are good, which the callers test for; a non-empty one
// becomes the plan's error.
std::string checkHeads(uint32_t heads, uint32_t kvHeads) {
  if (heads == 0 || kvHeads == 0) return "n_heads and n_kv_heads must not be 0";
  return {};
}

Attention attentionOf(const KernelArgs& a) {
  return {a.in(0), a.in(1), a.in(2), a.out(3), a.u(4), a.u(5), a.u(6), a.u(7), a.f(8)};
}

Plan planCausalAttention(const KernelArgs& a) {
  if (auto bad = checkHeads(a.u(5), a.u(6)); !bad.empty()) return bad;
  const uint64_t q = times({a.u(4), a.u(5), a.u(7), kFloat}), kv = times({a.u(4), a.u(6), a.u(7), kFloat});
  return plan({q, kv, kv, q}, times({a.u(4), a.u(5)}), times({a.u(4), a.u(7), 2}));
}
void runCausalAttention(const KernelArgs& a, size_t b, size_t e) { kernels::causalAttention(attentionOf(a), b, e); }

Plan planCacheAttention(const KernelArgs& a) {
  if (auto bad = checkHeads(a.u(5), a.u(6)); !bad.empty()) return bad;
  const uint64_t q = times({a.u(5), a.u(7), kFloat}), kv = times({a.u(4), a.u(6), a.u(7), kFloat});
  return plan({q, kv, kv, q}, a.u(5), times({a.u(4), a.u(7), 4}));
}
void runCacheAttention(const KernelArgs& a, size_t b, size_t e) { kernels::cacheAttention(attentionOf(a), b, e); }

// ---- quantised products ----

template <GgmlType Type>
Plan planMatvec(const KernelArgs& a) {
  const uint32_t n = a.u(3), k = a.u(4);
  // Rows are stored as whole blocks, so a K that ends inside a block has no valid row size.
  if (k % ggmlTypeTraits(Type).blockElements)
    return "K must be a multiple of " + std::to_string(ggmlTypeTraits(Type).blockElements);
  return plan({times({k, kFloat}), times({n, kernels::quantRowBytes(Type, k)}), times({n, kFloat})}, n, k);
}
template <GgmlType Type>
void runMatvec(const KernelArgs& a, size_t b, size_t e) {
  kernels::matvec(Type, a.in(0), a.raw(1), a.out(2), a.u(4), b, e);
}

// Items 0 … N − 1 are the gate's rows, N … 2N − 1 the up product's.
template <GgmlType Type>
Plan planGateUp(const KernelArgs& a) {
  const uint32_t n = a.u(5), k = a.u(6);
  if (k % ggmlTypeTraits(Type).blockElements)
    return "K must be a multiple of " + std::to_string(ggmlTypeTraits(Type).blockElements);
  const uint64_t weights = times({n, kernels::quantRowBytes(Type, k)}), out = times({n, kFloat});
  return plan({times({k, kFloat}), weights, weights, out, out}, times({n, 2}), k);
}
template <GgmlType Type>
void runGateUp(const KernelArgs& a, size_t b, size_t e) {
  const size_t n = a.u(5);
  // A range can straddle both halves. With n = 64, items 50 to 80 become gate rows 50 to 64 and up
  // rows 0 to 16, ends excluded; max(b, n) keeps the unsigned start from wrapping below 0.
  if (b < n) kernels::matvec(Type, a.in(0), a.raw(1), a.out(3), a.u(6), b, std::min(e, n));
  if (e > n) kernels::matvec(Type, a.in(0), a.raw(2), a.out(4), a.u(6), std::max(b, n) - n, e - n);
}

// ---- products and convolutions over floats ----

Linear linearOf(const KernelArgs& a) { return {a.in(0), a.in(1), a.in(2), a.out(3), a.u(4), a.u(5), a.u(6)}; }

Plan planLinear(const KernelArgs& a) {
  Linear p = linearOf(a);
  // The items are tiles and not rows, so this count and the way kernels::linear divides the work
  // have to agree; both start from the same linearOf fields.
  return plan({times({p.m, p.k, kFloat}), times({p.n, p.k, kFloat}), times({p.n, kFloat}), times({p.m, p.n, kFloat})},
              kernels::linearTiles(p), times({p.k, 4 * 48}));
}
void runLinear(const KernelArgs& a, size_t b, size_t e) { kernels::linear(linearOf(a), b, e); }

Conv convOf(const KernelArgs& a) {
  return {a.in(0), a.in(1), a.in(2), a.out(3), a.u(4), a.u(5), a.u(6), a.u(7), a.u(8)};
}

Plan planConv(const KernelArgs& a) {
  Conv p = convOf(a);
  return plan({times({p.seqLen, p.inCh, kFloat}), times({p.outCh, p.inCh, p.kernel, kFloat}), times({p.outCh, kFloat}),
               times({p.seqLen, p.outCh, kFloat})},
              kernels::convTiles(p), times({p.inCh, p.kernel, 4 * 48}));
}
void runConv(const KernelArgs& a, size_t b, size_t e) { kernels::conv(convOf(a), b, e); }

// Describes only the shape: im2col gets its output separately and binds no weights or bias, so
// those pointers are null and the output channel count is 0.
Conv columnsOf(const KernelArgs& a) { return {a.in(0), nullptr, nullptr, nullptr, a.u(2), a.u(3), 0, a.u(4), a.u(5)}; }

Plan planIm2col(const KernelArgs& a) {
  Conv p = columnsOf(a);
  return plan({times({p.seqLen, p.inCh, kFloat}), times({p.seqLen, p.inCh, p.kernel, kFloat})}, p.seqLen,
              times({p.inCh, p.kernel}));
}
void runIm2col(const KernelArgs& a, size_t b, size_t e) { kernels::im2col(columnsOf(a), a.out(1), b, e); }

ConvTranspose convTransposeOf(const KernelArgs& a) {
  return {a.in(0), a.in(1), a.in(2), a.out(3), a.u(4), a.u(5), a.u(6), a.u(7), a.u(8), a.u(9)};
}

Plan planConvTranspose(const KernelArgs& a) {
  ConvTranspose p = convTransposeOf(a);
  // Must come before the cost below, which divides by stride. For kernel 10, stride 5, outLen 20
  // and 33 input channels that cost is 16 · 33 · 3 · 5 = 7920.
  if (p.stride == 0) return std::string("stride must not be 0");
  return plan({times({p.seqLen, p.inCh, kFloat}), times({p.outCh, p.kernel, p.inCh, kFloat}), times({p.outCh, kFloat}),
               times({p.outLen, p.outCh, kFloat})},
              kernels::convTransposeTiles(p), times({16, p.inCh, p.kernel / p.stride + 1, p.outLen / p.stride + 1}));
}
void runConvTranspose(const KernelArgs& a, size_t b, size_t e) { kernels::convTranspose(convTransposeOf(a), b, e); }

Plan planDepthwise(const KernelArgs& a) {
  const uint64_t rows = times({a.u(4), a.u(5), kFloat});
  return plan({rows, times({a.u(5), a.u(6), kFloat}), times({a.u(5), kFloat}), rows}, a.u(4), times({a.u(5), a.u(6)}));
}
void runDepthwise(const KernelArgs& a, size_t b, size_t e) {
  kernels::depthwiseConv(a.in(0), a.in(1), a.in(2), a.out(3), a.u(5), a.u(6), b, e);
}

// Each letter describes one argument, buffers first: "rrrwuuuuf" means buffers 0 to 3, u(4) to
// u(7) and f(8). The string's length also sizes the words of a KernelCase, and its m, w and o
// letters pick the buffers that largestError compares. Adding or moving a letter means renumbering
// the indices in the plan and run functions and in makeKernelCase.
const KernelEntry kCatalogue[] = {
    {"k1", "mru", planAdd, runAdd},
    {"k4", "rrrwuuuuf", planCausalAttention, runCausalAttention},
    {"k5", "muuufu", planRotary, runRotary},
    {"k7", "rrrwuuuuf", planCacheAttention, runCacheAttention},
    {"k8", "rwuuu", planCacheWrite, runCacheWrite},
    {"k9", "muuuf", planRotaryOne, runRotaryOne},
    {"k10", "rou", planArgmax, runArgmax},
    {"k11", "riwu", planGatherByBuffer, runGatherByBuffer},
    {"k12", "rqwuu", planMatvec<GgmlType::Q4_0>, runMatvec<GgmlType::Q4_0>},
    {"k13", "rqwuu", planMatvec<GgmlType::Q8_0>, runMatvec<GgmlType::Q8_0>},
    {"k14", "rqqwwuu", planGateUp<GgmlType::Q8_0>, runGateUp<GgmlType::Q8_0>},
    {"k16", "rqwuu", planMatvec<GgmlType::Q4_K>, runMatvec<GgmlType::Q4_K>},
    {"k20", "rqqwwuu", planGateUp<GgmlType::Q4_K>, runGateUp<GgmlType::Q4_K>},
    {"k22", "rqwuu", planMatvec<GgmlType::Q6_K>, runMatvec<GgmlType::Q6_K>},
    {"k25", "rwuu", planCopy, runCopy},
    {"k27", "mruuf", planHeadNorm, runHeadNorm},
    {"k31", "rrwuf", planRowNorm, runRowNorm},
    {"k52", "rrwuf", planVectorNorm, runRowNorm},
    {"k53", "rrwu", planSiluGate, runSiluGate},
    {"k54", "qwuu", planGatherF16, runGatherF16},
    {"k55", "qwuu", planGatherQ8_0, runGatherQ8_0},
    {"k56", "mrru", planSnake, runSnake},
    {"k57", "rrrwuuuuu", planConv, runConv},
    {"k58", "rrrwuuuuu", planConv, runConv},
    {"k59", "rrrwuuuuuu", planConvTranspose, runConvTranspose},
    {"k60", "rrrwuuuuuu", planConvTranspose, runConvTranspose},
    {"k61", "rrrwuuu", planDepthwise, runDepthwise},
    {"k62", "rrrwuf", planLayerNorm, runLayerNorm},
    {"k63", "mu", planInPlace, runGelu},
    {"k64", "mu", planInPlace, runTanh},
    {"k65", "mru", planScaleChannels, runScaleChannels},
    {"k66", "rrrwuuu", planLinear, runLinear},
    {"k67", "rrrwuuu", planLinear, runLinear},
    {"k68", "rrrwuuuuu", planConv, runConv},
    {"k69", "rwuuuu", planIm2col, runIm2col},
};

}  // namespace

// The span refers to a static array, so pointers to its entries, such as KernelCase::kernel, stay
// valid while the program runs.
std::span<const KernelEntry> kernelCatalogue() { return kCatalogue; }

}  // namespace qtts
