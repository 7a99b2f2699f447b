// The speech engine's hot kernels through the compute layer, each on one
// core and on all this process may use: the quantised products in GB/s of
// weights read beside the machine's memory bandwidth measured in the same
// run (a parallel read of a buffer far larger than the caches), and the
// float product and the im2col convolution in GFLOP/s beside OpenBLAS sgemm
// on the same shapes; the decoder's transposed convolution in GFLOP/s.
//   build/bin/quarn_kernels_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench/quarn/engine_bench_support.h"
#include "bench/quarn/memory_read.h"
#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/compute/kernels_quant.h"

#ifdef VEXA_HAVE_OPENBLAS
#include <cblas.h>
#endif

namespace {

using qtts::BufferRef;
using qtts::ComputeContext;
using qtts::KernelConstant;

using vexa::bench::threadsOf;

// Benchmarks that ask for the same thread count share one context, made on first use and kept
// until the process exits, so the cost of starting its workers stays out of the timed loops.
ComputeContext& context(unsigned threads) { return vexa::bench::computeContext(threads); }

// The seed is fixed, so the same count and scale give the same values on each run. `count` is in
// floats and the buffer length in bytes, hence the factor 4.
BufferRef randomFloats(ComputeContext& c, size_t count, float scale) {
  BufferRef buffer = *c.newBuffer(count * 4);
  std::mt19937 rng(5);
  std::normal_distribution<float> dist(0.0f, scale);
  for (size_t i = 0; i < count; ++i) buffer->floats()[i] = dist(rng);
  return buffer;
}

// Random quants with every block's binary16 scales set to a small normal
// value, so no lane meets an infinity or a subnormal.
BufferRef randomBlocks(ComputeContext& c, qtts::GgmlType type, uint32_t rows, uint32_t k) {
  const auto& traits = qtts::ggmlTypeTraits(type);
  // `k` must be a multiple of the type's block elements, since the division would drop a partial
  // block at the end of each row. With 256-element blocks, k = 1024 gives 4 blocks a row, and 3072
  // rows give 12288 blocks.
  const size_t blocks = size_t{rows} * (k / traits.blockElements);
  BufferRef buffer = *c.newBuffer(blocks * traits.blockBytes);
  std::mt19937 rng(9);
  uint8_t* bytes = buffer->mutableContents();
  for (size_t i = 0; i < buffer->length(); ++i) bytes[i] = static_cast<uint8_t>(rng());
  // The bytes are little-endian 0x1c00: exponent field 7 less the bias of 15 gives -8, with sign
  // and mantissa zero.
  const uint8_t scale[2] = {0x00, 0x1c};  // 2^-8
  // This has to follow the random fill, which also writes over the scale fields and could leave an
  // exponent of all ones or all zeros there.
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t* block = bytes + b * traits.blockBytes;
    if (type == qtts::GgmlType::Q6_K) {
      // Q6_K keeps its one scale in the last two bytes of the block, after the quants and the
      // small per-group scales.
      std::memcpy(block + 208, scale, 2);
    } else {
      std::memcpy(block, scale, 2);
      // Q4_K opens with two half floats, one scaling the group scales and one the group minimums,
      // so both need a normal value.
      if (type == qtts::GgmlType::Q4_K) std::memcpy(block + 2, scale, 2);
    }
  }
  return buffer;
}

void BM_MemoryRead(benchmark::State& state) {
  const unsigned threads = threadsOf(state);
  const size_t bytes = size_t{1} << 30;
  // Static, so the 1 GiB is allocated and written once, outside the timed loop, and reused by both
  // thread settings.
  static std::vector<uint64_t> buffer(bytes / 8, 1);
  auto& pool = context(threads).workers();
  for (auto _ : state) {
    // The range counts units of 16 words (128 bytes), the stride of readAll, so however the range
    // is split no piece ends in a tail that readAll would skip.
    pool.parallelFor(buffer.size() / 16, 1 << 14, [&](size_t b, size_t e) {
      benchmark::DoNotOptimize(vexa::bench::readAll(buffer.data() + 16 * b, buffer.data() + 16 * e));
    });
  }
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
}
// The work runs on pool threads, so the rate has to be taken over wall time; the calling thread's
// CPU time would miss the workers' share.
BENCHMARK(BM_MemoryRead)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// Args: threads, K, N; the type by the kernel's name.
void quantProduct(benchmark::State& state, const char* kernel, qtts::GgmlType type) {
  const unsigned threads = threadsOf(state);
  const auto k = static_cast<uint32_t>(state.range(1)), n = static_cast<uint32_t>(state.range(2));
  auto& c = context(threads);
  // The input vector of K floats, N rows of K quantised weights, and N output floats. The
  // constants below take the numbers after these three and point at `n` and `k`, which must stay
  // alive through the dispatch.
  BufferRef buffers[] = {randomFloats(c, k, 1.0f), randomBlocks(c, type, n, k), *c.newBuffer(size_t{n} * 4)};
  const KernelConstant constants[] = {{3, &n, 4}, {4, &k, 4}};
  for (auto _ : state) {
    auto pass = c.beginPass();
    if (auto failed = pass.dispatchThreadgroups(kernel, buffers, constants, {n}, {32})) {
      state.SkipWithError(failed->text().c_str());
      return;
    }
    pass.finish();
  }
  // Only the weight blocks count, scales included, not the input or output vector, so the figure
  // can be set beside BM_MemoryRead. For Q8_0, 34 bytes per 32 weights, 1024 × 3072 is 3342336
  // bytes per iteration.
  state.counters["GB/s"] =
      benchmark::Counter(static_cast<double>(buffers[1]->length()), benchmark::Counter::kIsIterationInvariantRate,
                         benchmark::Counter::kIs1000);
}
// In these four, kernel name and type must change together: the type decides the layout of the
// blocks written, the name the code that reads them.
void BM_Q8_0Product(benchmark::State& state) { quantProduct(state, "k13", qtts::GgmlType::Q8_0); }
void BM_Q4_KProduct(benchmark::State& state) { quantProduct(state, "k16", qtts::GgmlType::Q4_K); }
void BM_Q4_0Product(benchmark::State& state) { quantProduct(state, "k12", qtts::GgmlType::Q4_0); }
void BM_Q6_KProduct(benchmark::State& state) { quantProduct(state, "k22", qtts::GgmlType::Q6_K); }
void productShapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "K", "N"});
  // Both shapes hold 3145728 weights, so a difference in GB/s between them comes from the shape
  // and not from the amount read.
  for (int threads : {1, 0})
    for (auto [k, n] : {std::pair{1024, 3072}, std::pair{3072, 1024}}) b->Args({threads, k, n});
  b->UseRealTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_Q8_0Product)->Apply(productShapes);
BENCHMARK(BM_Q4_KProduct)->Apply(productShapes);
BENCHMARK(BM_Q4_0Product)->Apply(productShapes);
BENCHMARK(BM_Q6_KProduct)->Apply(productShapes);

// The decoder's shapes: a pointwise layer over 256 rows (1024 → 1024) and a
// kernel-7 convolution of 384 channels over 256 rows as a product of
// 2688 inputs.
struct Gemm {
  uint32_t m, k, n;
};
constexpr Gemm kLinear{256, 1024, 1024};
constexpr uint32_t kConvRows = 256, kConvChannels = 384, kConvKernel = 7;

void flops(benchmark::State& state, const Gemm& g) {
  // One multiply and one add per m·k·n; bias adds are left out. The leading 2.0 keeps the whole
  // product in double, so a larger shape can't wrap 32 bits. kLinear comes to 536870912
  // operations.
  state.counters["GFLOP/s"] = benchmark::Counter(2.0 * g.m * g.k * g.n, benchmark::Counter::kIsIterationInvariantRate,
                                                 benchmark::Counter::kIs1000);
}

void BM_LinearK67(benchmark::State& state) {
  auto& c = context(threadsOf(state));
  const Gemm g = kLinear;
  BufferRef buffers[] = {randomFloats(c, size_t{g.m} * g.k, 1.0f), randomFloats(c, size_t{g.n} * g.k, 0.03f),
                         randomFloats(c, g.n, 1.0f), *c.newBuffer(size_t{g.m} * g.n * 4)};
  const KernelConstant constants[] = {{4, &g.m, 4}, {5, &g.k, 4}, {6, &g.n, 4}};
  for (auto _ : state) {
    auto pass = c.beginPass();
    // The grid is in tiles of 32 outputs by 32 rows, rounded up so that a partial tile is still
    // covered: 1024 outputs and 256 rows give 32 × 8 groups.
    if (auto failed = pass.dispatchThreadgroups("k67", buffers, constants, {(g.n + 31) / 32, (g.m + 31) / 32}, {128}))
      return state.SkipWithError(failed->text().c_str());
    pass.finish();
  }
  flops(state, g);
}
BENCHMARK(BM_LinearK67)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// The column matrix (k69), then the product with the weight seen as
// [out][in·kernel] (k67), in one pass.
void BM_Im2colConvolution(benchmark::State& state) {
  auto& c = context(threadsOf(state));
  const uint32_t seq = kConvRows, ch = kConvChannels, ks = kConvKernel, dilation = 3, width = ch * ks;
  BufferRef input = randomFloats(c, size_t{seq} * ch, 1.0f), col = *c.newBuffer(size_t{seq} * width * 4);
  BufferRef weight = randomFloats(c, size_t{ch} * width, 0.02f), bias = randomFloats(c, ch, 1.0f);
  BufferRef output = *c.newBuffer(size_t{seq} * ch * 4);
  // `col` is written by the first dispatch and read by the second, so their order in the pass
  // matters.
  BufferRef columns[] = {input, col}, product[] = {col, weight, bias, output};
  const KernelConstant columnConstants[] = {{2, &seq, 4}, {3, &ch, 4}, {4, &ks, 4}, {5, &dilation, 4}};
  const KernelConstant productConstants[] = {{4, &seq, 4}, {5, &width, 4}, {6, &ch, 4}};
  for (auto _ : state) {
    auto pass = c.beginPass();
    // This call counts single threads, not groups: 256 · 2688 = 688128, one per element of the
    // column matrix.
    if (auto failed = pass.dispatchThreads("k69", columns, columnConstants, {seq * width}, {256}))
      return state.SkipWithError(failed->text().c_str());
    if (auto failed =
            pass.dispatchThreadgroups("k67", product, productConstants, {(ch + 31) / 32, (seq + 31) / 32}, {128}))
      return state.SkipWithError(failed->text().c_str());
    pass.finish();
  }
  // Only the product's operations count, while the time also covers building the columns, so that
  // step lowers the figure.
  flops(state, {seq, width, ch});
}
BENCHMARK(BM_Im2colConvolution)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// The first decoder block's upsampling: 1536 → 768 channels, kernel 16,
// stride 8, over 16 rows (120 out); each output row sums two taps.
void BM_TransposedConvolution(benchmark::State& state) {
  auto& c = context(threadsOf(state));
  // outLen is 8 · 17 - 16 = 120, which is 16 rows short of the untrimmed length 15 · 8 + 16 = 136.
  const uint32_t seq = 16, in = 1536, out = 768, ks = 16, stride = 8, outLen = stride * (seq + 1) - ks;
  BufferRef buffers[] = {randomFloats(c, size_t{seq} * in, 1.0f), randomFloats(c, size_t{out} * ks * in, 0.02f),
                         randomFloats(c, out, 1.0f), *c.newBuffer(size_t{outLen} * out * 4)};
  const uint32_t values[] = {seq, in, out, ks, stride, outLen};
  std::vector<KernelConstant> constants;
  // The constants are numbered 4 to 9 in the order of `values`, after the four buffers, and point
  // into that array.
  for (uint32_t i = 0; i < 6; ++i) constants.push_back({4 + i, &values[i], 4});
  for (auto _ : state) {
    auto pass = c.beginPass();
    if (auto failed = pass.dispatchThreadgroups("k60", buffers, constants, {outLen * out}, {32}))
      return state.SkipWithError(failed->text().c_str());
    pass.finish();
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * outLen * out * in * (ks / stride), benchmark::Counter::kIsIterationInvariantRate,
                         benchmark::Counter::kIs1000);
}
BENCHMARK(BM_TransposedConvolution)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

#ifdef VEXA_HAVE_OPENBLAS
// Y = X · Wᵀ, as k67 computes it.
void sgemm(benchmark::State& state, const Gemm& g) {
  // OpenBLAS keeps this setting for the whole process, so each run sets its own count again.
  openblas_set_num_threads(static_cast<int>(threadsOf(state)));
  std::vector<float> x(size_t{g.m} * g.k, 0.5f), w(size_t{g.n} * g.k, 0.01f), y(size_t{g.m} * g.n);
  for (auto _ : state)
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(g.m), static_cast<int>(g.n),
                static_cast<int>(g.k), 1.0f, x.data(), static_cast<int>(g.k), w.data(), static_cast<int>(g.k), 0.0f,
                y.data(), static_cast<int>(g.n));
  flops(state, g);
}
void BM_LinearOpenBLAS(benchmark::State& state) { sgemm(state, kLinear); }
void BM_ConvolutionOpenBLAS(benchmark::State& state) {
  // The same product shape as BM_Im2colConvolution, 256 × 2688 by 384, but without the
  // column-building step, which the kernel's time includes.
  sgemm(state, {kConvRows, kConvChannels * kConvKernel, kConvChannels});
}
BENCHMARK(BM_LinearOpenBLAS)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvolutionOpenBLAS)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
