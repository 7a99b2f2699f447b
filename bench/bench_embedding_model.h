#pragma once
// The embedding model of the real dimensions (random weights, about 300M
// parameters) that the benchmarks run on: generated once into the build
// folder by scripts/testdata/make_embedding_model.py. $VEXA_BENCH_MODEL_DIR
// names another folder (the real weights, say) for the float32 model.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/test_paths.h"

namespace vexa::bench {

inline std::optional<std::filesystem::path> embeddingModelFolder(bool bf16 = false) {
  if (const char* custom = std::getenv("VEXA_BENCH_MODEL_DIR"); custom && !bf16) return std::filesystem::path(custom);
  std::filesystem::path dir = std::filesystem::path(vexa::testing::buildDir() + "/bench-data") /
                              (bf16 ? "embedding_full_bf16" : "embedding_full_f32");
  if (std::filesystem::exists(dir / "model.safetensors")) return dir;
  std::vector<std::string> argv = {
      "/usr/bin/python3", vexa::testing::sourceDir() + "/scripts/testdata/make_embedding_model.py", "full",
      dir.string(), vexa::testing::sourceDir() + "/plim/testdata/tokenizer/tiny_regex.json"};
  if (bf16) argv.push_back("--bf16");
  base::ProcessOptions options;
  options.timeout = std::chrono::minutes(10);
  auto run = base::runProcess(argv, options);
  if (!run || run->exitCode != 0) {
    std::fprintf(stderr, "model generation failed: %s\n", run ? run->err.c_str() : run.error().c_str());
    return std::nullopt;
  }
  return dir;
}

// Times the query's forward pass and the rest of the work apart in each
// iteration; reports both per iteration and the rest as a share of the
// embedding.
template <class Embed, class Rest>
void timeApart(benchmark::State& state, Embed embed, Rest rest) {
  using Clock = std::chrono::steady_clock;
  Clock::duration embedding{}, others{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    embed();
    auto t1 = Clock::now();
    rest();
    auto t2 = Clock::now();
    embedding += t1 - t0;
    others += t2 - t1;
  }
  double iterations = static_cast<double>(state.iterations());
  double embedMs = std::chrono::duration<double, std::milli>(embedding).count() / iterations;
  double restMs = std::chrono::duration<double, std::milli>(others).count() / iterations;
  state.counters["query_embed_ms"] = embedMs;
  state.counters["rest_ms"] = restMs;
  state.counters["rest_ratio"] = restMs / embedMs;
}

}  // namespace vexa::bench
