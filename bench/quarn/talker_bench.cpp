// The talker at the real dimensions (the generator's --full talker): one
// step on one core and on all this process may use, beside the floor set by
// reading the Q8_0 matrices of its layers once at the memory bandwidth
// measured in the same run; and the prompt pass of a 10-item prompt beside
// ten single steps; the code predictor alone and a whole frame (talker step
// and predictor) beside the floor of the weight bytes a frame reads: the
// talker's once, the predictor's layers once per position (16) and its
// fifteen float heads once each.
//   build/bin/quarn_talker_bench
// Step time ÷ floor = (MemoryRead GB/s) ÷ (TalkerStep layer GB/s); the frame
// benchmarks print their floor and the ratio to it themselves.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "bench/quarn/memory_read.h"
#include "bench/quarn/engine_bench_support.h"
#include "quarn-tts/tts/model_check.h"
#include "quarn-tts/tts/predictor.h"
#include "quarn-tts/tts/prompt_pass.h"
#include "quarn-tts/tts/transformer.h"

namespace {

namespace fs = std::filesystem;
using qtts::ComputeContext;

using vexa::bench::threadsOf;

fs::path modelDir() { return vexa::bench::generatedModel("quarn_talker_full", {"--full", "--talker-only"}); }

ComputeContext& context(unsigned threads) { return vexa::bench::computeContext(threads); }

// The weights are views and float tables, usable from any context.
const qtts::LoadedTalker* model() {
  static std::unique_ptr<qtts::LoadedTalker> loaded = [] {
    auto m = qtts::qttsLoadTalkerModel(context(1), modelDir());
    if (!m) {
      std::fprintf(stderr, "%s\n", m.error().printed().c_str());
      return std::unique_ptr<qtts::LoadedTalker>();
    }
    return std::make_unique<qtts::LoadedTalker>(std::move(*m));
  }();
  return loaded.get();
}

using vexa::bench::layerMatrixBytes;
using vexa::bench::predictorFrameBytes;
using vexa::bench::talkerFrameBytes;

// GB/s that BM_MemoryRead measured, by thread count; it runs first.
std::map<unsigned, double>& bandwidth() {
  static std::map<unsigned, double> measured;
  return measured;
}

// The floor `bytes` set at the bandwidth measured with the same threads,
// and the time per iteration over it.
void reportFloor(benchmark::State& state, uint64_t bytes, std::chrono::steady_clock::duration elapsed) {
  const double gbps = bandwidth()[threadsOf(state)];
  if (gbps <= 0 || state.iterations() == 0) return;
  const double floorMs = static_cast<double>(bytes) / (gbps * 1e9) * 1e3;
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count() / static_cast<double>(state.iterations());
  state.counters["MB read"] = static_cast<double>(bytes) / 1e6;
  state.counters["floor ms"] = floorMs;
  state.counters["x floor"] = ms / floorMs;
}

std::vector<float> randomRows(size_t count) {
  std::vector<float> values(count);
  std::mt19937 rng(3);
  std::normal_distribution<float> dist(0.0f, 0.05f);
  for (float& v : values) v = dist(rng);
  return values;
}

void BM_MemoryRead(benchmark::State& state) {
  const size_t bytes = size_t{1} << 30;
  static std::vector<uint64_t> buffer(bytes / 8, 1);
  auto& pool = context(threadsOf(state)).workers();
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state)
    pool.parallelFor(buffer.size() / 16, 1 << 14, [&](size_t b, size_t e) {
      benchmark::DoNotOptimize(vexa::bench::readAll(buffer.data() + 16 * b, buffer.data() + 16 * e));
    });
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  bandwidth()[threadsOf(state)] = static_cast<double>(bytes) * static_cast<double>(state.iterations()) /
                                  std::chrono::duration<double>(elapsed).count() / 1e9;
}
BENCHMARK(BM_MemoryRead)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// Steps after a 10-position prompt, the cache reset to it when full.
void BM_TalkerStep(benchmark::State& state) {
  const auto* m = model();
  if (!m) return state.SkipWithError("no model");
  auto& c = context(threadsOf(state));
  const auto& config = m->talkerConfig;
  auto cache = qtts::qttsKvCacheNew(c, config.layers, 10 + 256, config.kvHeads, config.headDim);
  auto scratch = qtts::qttsTalkerScratchNew(c, config);
  const auto input = randomRows(config.hidden);
  cache->length = 10;
  for (auto _ : state) {
    if (cache->length == cache->capacity) cache->length = 10;
    std::memcpy(scratch->x->mutableContents(), input.data(), input.size() * 4);
    if (auto failed = qtts::qttsTalkerStep(config, c, m->talker, *cache, *scratch))
      return state.SkipWithError(failed->c_str());
  }
  state.counters["layer GB/s"] = benchmark::Counter(static_cast<double>(layerMatrixBytes(*m)),
                                                    benchmark::Counter::kIsIterationInvariantRate,
                                                    benchmark::Counter::kIs1000);
}
BENCHMARK(BM_TalkerStep)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr uint32_t kPromptItems = 10;

void BM_PromptPass10(benchmark::State& state) {
  const auto* m = model();
  if (!m) return state.SkipWithError("no model");
  auto& c = context(threadsOf(state));
  const auto& config = m->talkerConfig;
  const auto rows = randomRows(size_t{kPromptItems} * config.hidden);
  auto embeddings = *c.newBuffer(rows.size() * 4);
  for (auto _ : state) {
    std::memcpy(embeddings->mutableContents(), rows.data(), rows.size() * 4);
    auto result = qtts::qttsPrefillOnGpu(embeddings, kPromptItems, config, c, m->talker, kPromptItems + 816);
    if (!result) return state.SkipWithError(result.error().c_str());
  }
}
BENCHMARK(BM_PromptPass10)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TenSteps(benchmark::State& state) {
  const auto* m = model();
  if (!m) return state.SkipWithError("no model");
  auto& c = context(threadsOf(state));
  const auto& config = m->talkerConfig;
  const auto rows = randomRows(size_t{kPromptItems} * config.hidden);
  auto cache = qtts::qttsKvCacheNew(c, config.layers, kPromptItems + 816, config.kvHeads, config.headDim);
  auto scratch = qtts::qttsTalkerScratchNew(c, config);
  for (auto _ : state) {
    cache->length = 0;
    for (uint32_t p = 0; p < kPromptItems; ++p) {
      std::memcpy(scratch->x->mutableContents(), rows.data() + size_t{p} * config.hidden, config.hidden * 4);
      if (auto failed = qtts::qttsTalkerStep(config, c, m->talker, *cache, *scratch))
        return state.SkipWithError(failed->c_str());
    }
  }
}
BENCHMARK(BM_TenSteps)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// The predictor alone: a talker state and code 0 to 15 codes.
void BM_PredictCodes(benchmark::State& state) {
  const auto* m = model();
  if (!m) return state.SkipWithError("no model");
  auto& c = context(threadsOf(state));
  auto scratch = qtts::qttsPredictorScratchNew(m->predictorConfig, c);
  const auto talkerState = randomRows(m->predictorConfig.hidden);
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto codes = qtts::qttsPredictCodes(talkerState, 17, m->predictorConfig, c, m->predictor, m->talker.codecEmbd,
                                        *scratch);
    if (!codes) return state.SkipWithError(codes.error().c_str());
  }
  reportFloor(state, predictorFrameBytes(*m), std::chrono::steady_clock::now() - started);
}
BENCHMARK(BM_PredictCodes)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// One frame of the token loop: a talker step after a 10-position prompt,
// then the predictor on its state.
void BM_Frame(benchmark::State& state) {
  const auto* m = model();
  if (!m) return state.SkipWithError("no model");
  auto& c = context(threadsOf(state));
  const auto& config = m->talkerConfig;
  auto cache = qtts::qttsKvCacheNew(c, config.layers, 10 + 256, config.kvHeads, config.headDim);
  auto scratch = qtts::qttsTalkerScratchNew(c, config);
  auto predictorScratch = qtts::qttsPredictorScratchNew(m->predictorConfig, c);
  const auto input = randomRows(config.hidden);
  cache->length = 10;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (cache->length == cache->capacity) cache->length = 10;
    std::memcpy(scratch->x->mutableContents(), input.data(), input.size() * 4);
    if (auto failed = qtts::qttsTalkerStep(config, c, m->talker, *cache, *scratch))
      return state.SkipWithError(failed->c_str());
    const auto* normed = reinterpret_cast<const float*>(scratch->normed->contents());
    auto codes = qtts::qttsPredictCodes({normed, config.hidden}, 17, m->predictorConfig, c, m->predictor,
                                        m->talker.codecEmbd, *predictorScratch);
    if (!codes) return state.SkipWithError(codes.error().c_str());
  }
  reportFloor(state, talkerFrameBytes(*m) + predictorFrameBytes(*m), std::chrono::steady_clock::now() - started);
}
BENCHMARK(BM_Frame)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
