#pragma once
// What the speech engine's benchmarks share: the thread count a run asks
// for, one compute context per count, and the generated models they read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/process.h"
#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/compute/worker_pool.h"

namespace vexa::bench {

// A range of 0 stands for every core the process may run on.
inline unsigned threadsOf(const benchmark::State& state) {
  return state.range(0) == 0 ? qtts::WorkerPool::affinityCount() : static_cast<unsigned>(state.range(0));
}

inline qtts::ComputeContext& computeContext(unsigned threads) {
  static std::map<unsigned, std::unique_ptr<qtts::ComputeContext>> made;
  auto& slot = made[threads];
  if (!slot) slot = std::move(qtts::ComputeContext::create(threads).value());
  return *slot;
}

// Written once into the build folder by the test-model generator, with the
// generator's own options; later runs reuse it.
inline std::filesystem::path generatedModel(const std::string& folder, const std::vector<std::string>& options) {
  std::filesystem::path dir = std::filesystem::path(VEXA_BENCH_DATA_DIR) / folder;
  if (std::filesystem::exists(dir / "manifest.json")) return dir;
  std::vector<std::string> argv = {"/usr/bin/python3", VEXA_SOURCE_DIR "/quarn-tts/testdata/make_quarn_model.py",
                                   dir.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  base::ProcessOptions limits;
  limits.timeout = std::chrono::minutes(20);
  auto run = base::runProcess(argv, limits);
  if (!run || run->exitCode != 0)
    std::fprintf(stderr, "model generation failed: %s\n", run ? run->err.c_str() : run.error().c_str());
  return dir;
}

}  // namespace vexa::bench
