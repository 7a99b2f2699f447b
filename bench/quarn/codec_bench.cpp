// The codec decoder at the real dimensions (the generator's --full codec):
// ms per frame and seconds of compute per second of audio, whole-buffer and
// streamed in chunks of 15 frames with 16 frames of left context, on one
// core and on all, with the GFLOP/s of the network's products and
// convolutions beside OpenBLAS sgemm at the largest convolution's shape.
//   build/bin/quarn_codec_bench
#include <benchmark/benchmark.h>

#include <cblas.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench/quarn/engine_bench_support.h"
#include "compute/worker_pool.h"
#include "quarn-tts/vocoder/codec_model.h"
#include "quarn-tts/vocoder/decode.h"

namespace {

namespace fs = std::filesystem;
using qtts::ComputeContext;

constexpr uint32_t kFrames = 15;

using vexa::bench::threadsOf;

fs::path modelDir() { return vexa::bench::generatedModel("quarn_codec_full", {"--full", "--codec-only"}); }

ComputeContext& context(unsigned threads) { return vexa::bench::computeContext(threads); }

const qtts::LoadedCodec* codec() {
  static std::unique_ptr<qtts::LoadedCodec> loaded = [] {
    auto c = qtts::qttsLoadCodecModel(context(1), modelDir());
    if (!c) {
      std::fprintf(stderr, "%s\n", c.error().text().c_str());
      return std::unique_ptr<qtts::LoadedCodec>();
    }
    return std::make_unique<qtts::LoadedCodec>(std::move(*c));
  }();
  return loaded.get();
}

std::vector<std::vector<uint32_t>> frames(size_t count) {
  std::mt19937 random(5);
  std::uniform_int_distribution<uint32_t> code(0, 2047);
  std::vector<std::vector<uint32_t>> out(count, std::vector<uint32_t>(16));
  for (auto& f : out)
    for (uint32_t& c : f) c = code(random);
  return out;
}

// Multiply-adds of the network's products and convolutions for F frames,
// twice over: the floating-point operations the GFLOP/s figure counts.
double networkFlops(const qtts::LoadedCodec& m, uint64_t f) {
  const auto& c = m.config;
  const double C = c.latentDim, H = c.hiddenSize, cd = c.codebookDim;
  double macs = f * cd * C * 3 + f * C * H * 2 + c.numLayers * f * 14 * H * H;
  for (uint64_t rows = f; rows < 4 * f; rows *= 2) macs += rows * C * C * 2 + 2 * rows * (C * 7 + 8 * C * C);
  macs += 4.0 * f * C * c.channels[0] * 7;
  double rows = 4.0 * f;
  for (const auto& b : m.weights.blocks) {
    macs += rows * b.inChannels * b.outChannels * b.kernel;
    rows = b.stride * (rows + 1) - b.kernel;
    macs += 3 * rows * b.outChannels * b.outChannels * 8;
  }
  macs += rows * c.channels[4] * 7;
  return 2 * macs;
}

void report(benchmark::State& state, double framesPerIteration, double flopsPerIteration) {
  const double perSecond = framesPerIteration * 1920.0 / codec()->config.sampleRate;
  state.counters["frames"] = benchmark::Counter(framesPerIteration, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["audio s/s"] = benchmark::Counter(perSecond, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["GFLOP/s"] = benchmark::Counter(flopsPerIteration / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeWhole(benchmark::State& state) {
  const auto* m = codec();
  if (!m) return state.SkipWithError("no model");
  auto& c = context(threadsOf(state));
  const auto input = frames(kFrames);
  for (auto _ : state) {
    auto samples = qtts::qttsDecodeAudio(input, m->codebooks, m->gpu, m->config, c);
    if (!samples) return state.SkipWithError(samples.error().text().c_str());
  }
  report(state, kFrames, networkFlops(*m, kFrames));
}
BENCHMARK(BM_DecodeWhole)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// 50 frames as the streaming synthesis delivers them: 5, then 15 at a time,
// then the rest, each window re-decoding up to 16 frames before it.
void BM_DecodeStreamed(benchmark::State& state) {
  const auto* m = codec();
  if (!m) return state.SkipWithError("no model");
  auto& c = context(threadsOf(state));
  const auto input = frames(50);
  double flops = 0;
  for (auto _ : state) {
    auto stream = qtts::qttsCreateStreamState(m->config, c);
    if (!stream) return state.SkipWithError(stream.error().text().c_str());
    uint32_t emitted = 0, target = 5;
    flops = 0;
    auto window = [&](uint32_t end) {
      const uint32_t start = emitted < 16 ? 0 : emitted - 16;
      flops += networkFlops(*m, end - start);
      auto samples = qtts::qttsDecodeWindow(*stream, emitted, end, 16, m->gpu, m->config, c);
      if (!samples) state.SkipWithError(samples.error().text().c_str());
      emitted = end;
    };
    for (const auto& f : input) {
      if (auto failed = qtts::qttsStreamPushFrame(*stream, f, m->codebooks, m->gpu, m->config, c))
        return state.SkipWithError(failed->text().c_str());
      if (stream->position == target) {
        window(target);
        target = emitted + 15;
      }
    }
    if (stream->position > emitted) window(stream->position);
  }
  report(state, 50, flops);
}
BENCHMARK(BM_DecodeStreamed)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// The first block's residual convolution as one product: 15 frames give
// 480 rows of 768 channels, a kernel of 7.
void BM_SgemmOpenBLAS(benchmark::State& state) {
  openblas_set_num_threads(static_cast<int>(threadsOf(state)));
  const int m = 480, k = 768 * 7, n = 768;
  std::vector<float> x(size_t{m} * k, 0.5f), w(size_t{n} * k, 0.01f), y(size_t{m} * n);
  for (auto _ : state)
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, x.data(), k, w.data(), k, 0.0f, y.data(), n);
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * m * n * k / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SgemmOpenBLAS)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
