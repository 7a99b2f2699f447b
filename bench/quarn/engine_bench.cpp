// The whole engine through its C interface at the real dimensions (the
// generator's --full pair), generation held to 100 frames: real-time factor
// (synthesis time ÷ audio length) of whole-buffer synthesis and the time to
// the first streamed chunk, on one core and on all this process may use;
// beside it, in the same run, the local voices a Linux user would otherwise
// pick, espeak-ng and flite, writing the same sentences to a file. Also the
// engine's creation time and resident memory, and the weight bytes one
// frame reads with the floor they set at the memory bandwidth measured here.
//   build/bin/quarn_engine_bench
// The last benchmark prints the ratios of the real-time factors.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/process.h"
#include "bench/quarn/engine_bench_support.h"
#include "bench/quarn/memory_read.h"
#include "quarn-tts/ffi/engine.h"
#include "quarn-tts/ffi/synthesis.h"
#include "quarn-tts/vocoder/decode.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vexa::bench::threadsOf;

constexpr uint32_t kHeldFrames = 100;
constexpr const char* kSentences[] = {
    "The quick brown fox jumps over the lazy dog near the quiet river bank.",
    "Please remember to save your work before the meeting starts at three o'clock this afternoon.",
    "Local speech synthesis keeps every word on this machine, with nothing sent over the network.",
};

fs::path modelDir() { return vexa::bench::generatedModel("quarn_engine_full", {"--full"}); }

struct EngineFree {
  void operator()(QttsEngine* e) const { qtts_engine_free(e); }
};

QttsEngine* engineFor(unsigned threads) {
  static std::map<unsigned, std::unique_ptr<QttsEngine, EngineFree>> made;
  auto& slot = made[threads];
  if (!slot) slot.reset(qtts::qttsEngineCreate(modelDir().c_str(), threads));
  return slot.get();
}

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Real-time factors by voice, for the ratios at the end.
std::map<std::string, double>& realTimeFactors() {
  static std::map<std::string, double> measured;
  return measured;
}

void BM_EngineCreate(benchmark::State& state) {
  const fs::path dir = modelDir();
  double added = 0;
  for (auto _ : state) {
    const double before = residentMegabytes();
    QttsEngine* engine = qtts::qttsEngineCreate(dir.c_str(), threadsOf(state));
    if (!engine) return state.SkipWithError("no engine");
    added = residentMegabytes() - before;
    qtts_engine_free(engine);
  }
  state.counters["resident MB"] = added;
}
BENCHMARK(BM_EngineCreate)->ArgNames({"threads"})->Arg(1)->Arg(0)->Iterations(2)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// The floor: the talker's and the predictor's weight bytes of one frame at
// the bandwidth of one read of a 1 GiB buffer with the same threads.
void BM_FrameFloor(benchmark::State& state) {
  QttsEngine* engine = engineFor(threadsOf(state));
  if (!engine) return state.SkipWithError("no engine");
  static std::vector<uint64_t> buffer(size_t{1} << 27, 1);
  const auto& pool = engine->context->workers();
  const auto started = Clock::now();
  for (auto _ : state)
    pool.parallelFor(buffer.size() / 16, 1 << 14, [&](size_t b, size_t e) {
      benchmark::DoNotOptimize(vexa::bench::readAll(buffer.data() + 16 * b, buffer.data() + 16 * e));
    });
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const double gbps = static_cast<double>(buffer.size() * 8) * static_cast<double>(state.iterations()) / seconds / 1e9;
  const uint64_t bytes = vexa::bench::talkerFrameBytes(engine->talker) +
                         vexa::bench::predictorFrameBytes(engine->talker);
  const double floorMs = static_cast<double>(bytes) / (gbps * 1e9) * 1e3;
  state.counters["GB/s"] = gbps;
  state.counters["MB per frame"] = static_cast<double>(bytes) / 1e6;
  state.counters["floor ms per frame"] = floorMs;
  // A frame is 1920 samples, 80 ms of audio at 24 kHz.
  state.counters["floor RTF"] = floorMs / (1e3 * qtts::kSamplesPerFrame / engine->sampleRate);
}
BENCHMARK(BM_FrameFloor)->ArgNames({"threads"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WholeBuffer(benchmark::State& state) {
  QttsEngine* engine = engineFor(threadsOf(state));
  if (!engine) return state.SkipWithError("no engine");
  qtts::qttsHoldGenerationTo(kHeldFrames);
  double audioSeconds = 0, synthesisSeconds = 0;
  size_t sentence = 0;
  for (auto _ : state) {
    float* samples = nullptr;
    size_t count = 0;
    int32_t rate = 0;
    const auto started = Clock::now();
    const int32_t status = qtts_synthesize(engine, kSentences[sentence++ % std::size(kSentences)], "en", 123,
                                           &samples, &count, &rate);
    synthesisSeconds += std::chrono::duration<double>(Clock::now() - started).count();
    if (status != QTTS_OK) return state.SkipWithError("synthesis failed");
    audioSeconds += static_cast<double>(count) / rate;
    qtts_free_audio(samples, count);
  }
  qtts::qttsHoldGenerationTo(0);
  const double rtf = synthesisSeconds / audioSeconds;
  state.counters["RTF"] = rtf;
  state.counters["audio s"] = audioSeconds / static_cast<double>(state.iterations());
  realTimeFactors()["quarn, " + std::to_string(threadsOf(state)) + " threads"] = rtf;
}
BENCHMARK(BM_WholeBuffer)->ArgNames({"threads"})->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

void markFirstChunk(const float*, size_t, void* userData) {
  auto* first = static_cast<std::optional<Clock::time_point>*>(userData);
  if (!*first) *first = Clock::now();
}

// Generation ends once the first chunk (5 frames) is out.
void BM_FirstChunk(benchmark::State& state) {
  QttsEngine* engine = engineFor(threadsOf(state));
  if (!engine) return state.SkipWithError("no engine");
  qtts::qttsHoldGenerationTo(qtts::kFirstChunkFrames);
  for (auto _ : state) {
    std::optional<Clock::time_point> first;
    const auto started = Clock::now();
    if (qtts_synthesize_streaming(engine, kSentences[0], "en", 123, 0, markFirstChunk, &first) != QTTS_OK || !first)
      return state.SkipWithError("no chunk");
    state.SetIterationTime(std::chrono::duration<double>(*first - started).count());
  }
  qtts::qttsHoldGenerationTo(0);
}
BENCHMARK(BM_FirstChunk)->ArgNames({"threads"})->Arg(1)->Arg(0)->Iterations(2)->UseManualTime()->Unit(
    benchmark::kMillisecond);

// Seconds of audio in a PCM or float WAV file written by a command.
double wavSeconds(const fs::path& file) {
  const std::string bytes = vexa::base::readFile(file).value_or("");
  if (bytes.size() < 44) return 0;
  uint16_t channels = 0, bits = 0;
  uint32_t rate = 0;
  std::memcpy(&channels, bytes.data() + 22, 2);
  std::memcpy(&rate, bytes.data() + 24, 4);
  std::memcpy(&bits, bytes.data() + 34, 2);
  // The data chunk follows whatever chunks the writer put first.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      const size_t data = std::min<size_t>(size, bytes.size() - at - 8);
      return static_cast<double>(data) / (static_cast<double>(channels) * bits / 8 * rate);
    }
    at += 8 + size;
  }
  return 0;
}

// A system voice writing each sentence to a WAV file, timed as a whole.
void systemVoice(benchmark::State& state, const std::string& name,
                 std::vector<std::string> (*argv)(const std::string& text, const std::string& out)) {
  const fs::path out = fs::temp_directory_path() / ("quarn_bench_" + name + ".wav");
  double audioSeconds = 0, synthesisSeconds = 0;
  for (auto _ : state)
    for (const char* sentence : kSentences) {
      const auto started = Clock::now();
      auto run = vexa::base::runProcess(argv(sentence, out.string()));
      synthesisSeconds += std::chrono::duration<double>(Clock::now() - started).count();
      if (!run || run->exitCode != 0) return state.SkipWithError((name + " failed").c_str());
      audioSeconds += wavSeconds(out);
    }
  fs::remove(out);
  if (audioSeconds <= 0) return state.SkipWithError("no audio");
  state.counters["RTF"] = synthesisSeconds / audioSeconds;
  realTimeFactors()[name] = synthesisSeconds / audioSeconds;
}

void BM_EspeakNg(benchmark::State& state) {
  systemVoice(state, "espeak-ng", [](const std::string& text, const std::string& out) {
    return std::vector<std::string>{"espeak-ng", "-v", "en", "-w", out, text};
  });
}
BENCHMARK(BM_EspeakNg)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Flite(benchmark::State& state) {
  systemVoice(state, "flite", [](const std::string& text, const std::string& out) {
    return std::vector<std::string>{"flite", "-t", text, "-o", out};
  });
}
BENCHMARK(BM_Flite)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  for (const auto& [engine, rtf] : realTimeFactors())
    for (const auto& [voice, other] : realTimeFactors())
      if (engine.starts_with("quarn") && !voice.starts_with("quarn") && other > 0)
        std::fprintf(stderr, "RTF %s / %s = %.1f\n", engine.c_str(), voice.c_str(), rtf / other);
}
BENCHMARK(BM_Ratios)->Iterations(1);

}  // namespace
