// Opening the speech engine's model files: the tiny test pair and the
// full-size pair (about 1 GB of talker), time per open and resident memory
// after it, beside the npm GGUF parser reading the same files' metadata and
// tensor index in the same run. Opening reads only the header, metadata and
// index, so neither figure may grow with the tensor data.
//   build/bin/quarn_model_open_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/test_paths.h"
#include "bench/quarn/engine_bench_support.h"
#include "quarn-tts/gguf/gguf_file.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kTalker = "qwen3-tts-0.6b.gguf";
constexpr const char* kCodec = "qwen3-tts-tokenizer-f16.gguf";
constexpr int kPeerReads = 5;

fs::path modelDir(bool full) {
  if (full) return vexa::bench::generatedModel("quarn_full", {"--full"});
  return vexa::bench::generatedModel("quarn_tiny", {});
}

double residentMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void open(benchmark::State& state, bool full, const char* name) {
  auto path = (modelDir(full) / name).string();
  for (auto _ : state) {
    auto file = qtts::qttsOpenGguf(path);
    if (!file) {
      state.SkipWithError(file.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(file->tensors.size());
  }
  double before = residentMb();
  auto held = qtts::qttsOpenGguf(path);
  state.counters["rss_after_open_mb"] = residentMb() - before;
  state.counters["file_mb"] = static_cast<double>(fs::file_size(path)) / 1e6;
}

// One run each of ours and the peer's, with the ratio of their times.
void besidePeer(benchmark::State& state, bool full, const char* name) {
  auto path = (modelDir(full) / name).string();
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kPeerReads; ++i) benchmark::DoNotOptimize(qtts::qttsOpenGguf(path).ok());
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / kPeerReads;
    state.SetIterationTime(ours);

    vexa::base::ProcessOptions options;
    options.extraEnv["VEXA_NPM_CACHE"] = vexa::testing::npmCache();
    options.timeout = std::chrono::minutes(5);
    auto peer = vexa::base::runProcess(
        {"node", vexa::testing::sourceDir() + "/bench/quarn/gguf_peer.mjs", path, std::to_string(kPeerReads)}, options);
    if (!peer || peer->exitCode != 0) {
      state.SkipWithError(peer ? peer->err.c_str() : peer.error().c_str());
      return;
    }
    auto result = nlohmann::json::parse(peer->out);
    double theirs = result["ms"].get<double>() / 1000.0;
    state.counters["ours_ms"] = ours * 1000.0;
    state.counters["npm_ms"] = theirs * 1000.0;
    state.counters["npm_over_ours"] = theirs / ours;
    state.counters["npm_rss_mb"] = result["rss_mb"].get<double>();
  }
}

BENCHMARK_CAPTURE(open, tiny_talker, false, kTalker)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(open, tiny_codec, false, kCodec)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(open, full_talker, true, kTalker)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(open, full_codec, true, kCodec)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(besidePeer, tiny_talker, false, kTalker)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(besidePeer, tiny_codec, false, kCodec)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(besidePeer, full_talker, true, kTalker)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(besidePeer, full_codec, true, kCodec)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
