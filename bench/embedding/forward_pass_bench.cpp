// The forward pass at the real model's dimensions (random weights, about 300M
// parameters), against OpenBLAS sgemm on the same layer shapes: the
// practical limit of this machine.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "bench/bench_embedding_model.h"
#include "compute/cpu_level.h"
#include "compute/kernels.h"
#include "compute/worker_pool.h"
#include "embedding/gemma_encoder.h"

#ifdef VEXA_HAVE_OPENBLAS
#include <cblas.h>
#endif

namespace {

namespace fs = std::filesystem;
using vexa::GemmaEncoder;
using vexa::compute::Workers;

unsigned allCores() { return std::max(1u, std::thread::hardware_concurrency()); }

// Loaded once per precision.
const GemmaEncoder* encoder(bool bf16) {
  // The slot is filled only after a successful load, so a failure leaves it null and the next call
  // for that precision tries again.
  static std::map<bool, std::unique_ptr<GemmaEncoder>> loaded;
  auto& slot = loaded[bf16];
  if (slot) return slot.get();
  auto dir = vexa::bench::embeddingModelFolder(bf16);
  if (!dir) return nullptr;
  auto model = GemmaEncoder::load(*dir);
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return nullptr;
  }
  slot = std::move(*model);
  // One pass over every layer first, so page faults of the mapped weights
  // stay out of the timings.
  std::vector<int32_t> ids(512, 0), mask(512, 0);
  // One unmasked token is enough to go through the layers; the other 511 positions stay masked
  // out.
  ids[0] = 2;
  mask[0] = 1;
  (void)slot->embed(ids.data(), mask.data(), 512, Workers());
  return slot.get();
}

// That many threads of the shared pool.
Workers pool(unsigned threads) { return Workers(threads); }

// Counts a multiply and an add as two operations. The per-token part covers the attention
// projections and three feed-forward matrices, while the part growing with n squared covers the
// attention scores and the weighted sum of values. Norms, activations and softmax are left out, so
// the rate is slightly understated.
double passFlops(const vexa::EncoderConfig& c, int n) {
  double perToken = 2.0 * c.hidden * (2.0 * c.heads * c.headDim + 2.0 * c.kvHeads * c.headDim + 3.0 * c.intermediate);
  double attention = 4.0 * n * n * c.heads * c.headDim;
  return c.layers * (n * perToken + attention);
}

// Arguments: bf16 (0/1), tokens, threads (0 = all cores).
void BM_ForwardPass(benchmark::State& state) {
  const GemmaEncoder* model = encoder(state.range(0) != 0);
  if (!model) {
    state.SkipWithError("no model");
    return;
  }
  const int n = static_cast<int>(state.range(1));
  unsigned threads = state.range(2) == 0 ? allCores() : static_cast<unsigned>(state.range(2));
  std::mt19937 rng(1);
  std::vector<int32_t> ids(512, 0), mask(512, 0);
  for (int i = 0; i < n; ++i) {
    // Ids fall between 2 and vocab - 1, so 0 and 1 are never drawn, and the fixed seed repeats the
    // same input in every run.
    ids[i] = 2 + static_cast<int32_t>(rng() % (model->config().vocab - 2));
    mask[i] = 1;
  }
  for (auto _ : state) benchmark::DoNotOptimize(model->embed(ids.data(), mask.data(), 512, pool(threads)));
  state.counters["threads"] = threads;
  // The count is for one pass; the counter flag multiplies it by the iterations and divides by the
  // elapsed time.
  state.counters["GFLOP/s"] = benchmark::Counter(passFlops(model->config(), n) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time is needed here because the default CPU time covers only the calling thread and would
// miss work done by the pool.
BENCHMARK(BM_ForwardPass)
    ->ArgNames({"bf16", "tokens", "threads"})
    ->ArgsProduct({{0, 1}, {8, 32, 128}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

// One layer's matrix products for 128 tokens: ours against sgemm.
struct Shape {
  int rows, cols;
};
// Each entry is output width by input width, so {256, 768} turns 768 inputs into 256 outputs.
const Shape kLayer[] = {{768, 768}, {256, 768}, {256, 768}, {768, 768}, {1152, 768}, {1152, 768}, {768, 1152}};

// For n = 128 this gives 128 × 8,454,144, about 1.08 billion operations.
double layerFlops(int n) {
  double flops = 0;
  for (auto [rows, cols] : kLayer) flops += 2.0 * n * rows * cols;
  return flops;
}

// The products are not chained: each reads from the start of x and overwrites y. Both buffers are
// therefore sized for the widest side, 1152, and serve every shape. The fixed seed gives both
// contenders the same numbers.
struct LayerData {
  std::vector<float> x;
  std::vector<std::vector<float>> weights;
  std::vector<float> y;
  explicit LayerData(int n) {
    std::mt19937 rng(3);
    std::normal_distribution<float> dist;
    x.resize(static_cast<size_t>(n) * 1152);
    for (float& v : x) v = dist(rng);
    for (auto [rows, cols] : kLayer) {
      weights.emplace_back(static_cast<size_t>(rows) * cols);
      for (float& v : weights.back()) v = dist(rng);
    }
    y.resize(static_cast<size_t>(n) * 1152);
  }
};

// Arguments: threads (0 = all cores), instruction level (1 AVX2, 2 AVX-512).
void BM_LayerMatmulOurs(benchmark::State& state) {
  const int n = 128;
  // Static, because the library may call this function several times while it settles on an
  // iteration count.
  static LayerData data(n);
  unsigned threads = state.range(0) == 0 ? allCores() : static_cast<unsigned>(state.range(0));
  auto level = static_cast<vexa::compute::Level>(state.range(1));
  // Must come before setLevel, which would otherwise select instructions this processor lacks.
  if (level > vexa::compute::bestLevel()) {
    state.SkipWithError("not on this processor");
    return;
  }
  vexa::compute::setLevel(level);
  for (auto _ : state)
    for (size_t i = 0; i < std::size(kLayer); ++i) {
      vexa::compute::Matrix w{vexa::compute::DType::f32, data.weights[i].data(), kLayer[i].rows, kLayer[i].cols};
      vexa::compute::matmul(data.x.data(), n, w, data.y.data(), pool(threads));
    }
  // Puts the best level back so that later benchmarks don't run at the one chosen here.
  vexa::compute::setLevel(vexa::compute::bestLevel());
  state.counters["threads"] = threads;
  state.counters["GFLOP/s"] = benchmark::Counter(layerFlops(n) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LayerMatmulOurs)
    ->ArgNames({"threads", "level"})
    ->ArgsProduct({{1, 0}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef VEXA_HAVE_OPENBLAS
void BM_LayerMatmulOpenBLAS(benchmark::State& state) {
  const int n = 128;
  static LayerData data(n);
  int threads = state.range(0) == 0 ? static_cast<int>(allCores()) : static_cast<int>(state.range(0));
  openblas_set_num_threads(threads);
  // Weights are stored as rows × cols, hence the transpose: for {256, 768}, 128×768 times 768×256
  // gives 128×256. The zero beta makes each product overwrite y instead of adding to it.
  for (auto _ : state)
    for (size_t i = 0; i < std::size(kLayer); ++i)
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, kLayer[i].rows, kLayer[i].cols, 1.0f, data.x.data(),
                  kLayer[i].cols, data.weights[i].data(), kLayer[i].cols, 0.0f, data.y.data(), kLayer[i].rows);
  state.counters["threads"] = threads;
  state.counters["GFLOP/s"] = benchmark::Counter(layerFlops(n) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LayerMatmulOpenBLAS)->ArgNames({"threads"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
