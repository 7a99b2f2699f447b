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
#include <string_view>
#include <vector>

#include "base/process.h"
#include "base/test_paths.h"
#include "compute/worker_pool.h"
#include "quarn-tts/compute/compute_context.h"
#include "quarn-tts/tts/model_check.h"
#include "quarn-tts/tts/predictor.h"

namespace vexa::bench {

// A range of 0 stands for every core the process may run on.
inline unsigned threadsOf(const benchmark::State& state) {
  return state.range(0) == 0 ? vexa::compute::WorkerPool::affinityCount() : static_cast<unsigned>(state.range(0));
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
  std::filesystem::path dir = std::filesystem::path(vexa::testing::buildDir() + "/bench-data") / folder;
  if (std::filesystem::exists(dir / "manifest.json")) return dir;
  std::vector<std::string> argv = {
      "/usr/bin/python3", vexa::testing::sourceDir() + "/quarn-tts/testdata/make_quarn_model.py", dir.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  base::ProcessOptions limits;
  limits.timeout = std::chrono::minutes(20);
  auto run = base::runProcess(argv, limits);
  if (!run || run->exitCode != 0)
    std::fprintf(stderr, "model generation failed: %s\n", run ? run->err.c_str() : run.error().c_str());
  return dir;
}

// The weight bytes of the talker file's quantised tensors whose names start
// with `prefix`.
inline uint64_t matrixBytes(const qtts::LoadedTalker& m, std::string_view prefix) {
  uint64_t bytes = 0;
  for (const auto& [name, info] : m.file.tensors)
    if (name.starts_with(prefix) && info.type != qtts::GgmlType::F32) bytes += *qtts::ggufByteSize(info);
  return bytes;
}

inline uint64_t layerMatrixBytes(const qtts::LoadedTalker& m) { return matrixBytes(m, "talker.blk."); }

// What one frame reads of the predictor: its layers at each of the 16
// positions, its 15 heads once.
inline uint64_t predictorFrameBytes(const qtts::LoadedTalker& m) {
  const auto& c = m.predictorConfig;
  return 16 * matrixBytes(m, "code_pred.blk.") + uint64_t{qtts::kPredictedCodes} * c.vocab * c.hidden * 4;
}

// The talker's layers and its float codec head.
inline uint64_t talkerFrameBytes(const qtts::LoadedTalker& m) {
  return layerMatrixBytes(m) + uint64_t{m.talkerConfig.vocab} * m.talkerConfig.hidden * 4;
}

}  // namespace vexa::bench
