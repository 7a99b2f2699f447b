// An index job's embedding passes and a speech synthesis at once, both on
// the process's one worker pool: each rate beside its rate alone, the cores
// the process kept busy (processor time over wall time) and the most of its
// threads seen running or waiting to run at once, against the cores it may
// use. The index side is the job's own stage that computes: its stream of
// texts at the job's niceness on as many threads as the job starts.
//   build/bin/engines_together_bench [tiny]
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/test_paths.h"
#include "bench/bench_embedding_model.h"
#include "bench/quarn/engine_bench_support.h"
#include "compute/worker_pool.h"
#include "embedding/embed_callbacks.h"
#include "plim/code_index.h"
#include "plim/embedder.h"
#include "plim/plim.h"
#include "quarn-tts/ffi/engine.h"
#include "quarn-tts/ffi/synthesis.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kHeldFrames = 100;
constexpr const char* kSentences[] = {
    "The quick brown fox jumps over the lazy dog near the quiet river bank.",
    "Please remember to save your work before the meeting starts at three o'clock this afternoon.",
    "Local speech synthesis keeps every word on this machine, with nothing sent over the network.",
};

// Texts through the model so far, counted where the stream's passes run.
std::atomic<size_t> embeddedTexts{0};

int32_t countedRunMany(int32_t count, const int32_t* ids, const int32_t* masks, int32_t seqLen, float* out,
                       int32_t dim) {
  const int32_t status = vexa_coreml_embed_run_many_on_caller(count, ids, masks, seqLen, out, dim);
  if (status == 0) embeddedTexts += static_cast<size_t>(count);
  return status;
}

int32_t countedRunOnCaller(const int32_t* ids, int32_t idsLen, const int32_t* mask, int32_t maskLen, float* out,
                           int32_t outLen) {
  const int32_t status = vexa_coreml_embed_run_on_caller(ids, idsLen, mask, maskLen, out, outLen);
  if (status == 0) ++embeddedTexts;
  return status;
}

void registerCountedForwardPass() {
  static constexpr vexa_forward_pass kCounted{vexa_coreml_embed_init,     vexa_coreml_embed_dim,
                                              vexa_coreml_embed_seq_len,  vexa_coreml_embed_is_ready,
                                              vexa_coreml_embed_run,      countedRunOnCaller,
                                              countedRunMany};
  vexa_embed_register_forward_pass(&kCounted);
}

// Symbol texts of the lengths an index job meets, a few lines each.
std::vector<std::string> symbolTexts() {
  std::vector<std::string> texts;
  for (int k = 0; k < 512; ++k) {
    std::string text = "P: handler_" + std::to_string(k) + " function handle request " + std::to_string(k) + " ";
    for (int line = 0; line < 1 + k % 12; ++line)
      text += "if (state.count > " + std::to_string(line) + ") { total += weight(item, " + std::to_string(k) + "); } ";
    texts.push_back(std::move(text));
  }
  return texts;
}

// The index job's embedding stage, running until stopped: texts added as a
// walk would add them, on the job's threads at the job's niceness.
class IndexStage {
 public:
  IndexStage() {
    thread_ = std::thread([this] {
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), plim::kJobNiceness);
      const auto texts = symbolTexts();
      std::vector<float> vectors(texts.size() * plim::kEmbedDim);
      std::vector<uint8_t> embedded(texts.size());
      plim::EmbedStream stream(std::max(1u, std::thread::hardware_concurrency()), 4096);
      for (size_t i = 0; !stop_; i = (i + 1) % texts.size())
        stream.add(texts[i], vectors.data() + i * plim::kEmbedDim, &embedded[i]);
      stream.finish();
    });
  }
  ~IndexStage() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double processorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// This process's threads running or waiting for a processor now, less the
// one asking.
int runnableThreads() {
  int running = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') ++running;
  }
  return running - 1;
}

struct Window {
  double seconds = 0;
  double busyCores = 0;
  int mostRunnable = 0;
  size_t texts = 0;
};

// Runs `work` and measures around it.
template <class Work>
Window measure(Work work) {
  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  std::thread sampler([&] {
    while (!done) {
      most = std::max(most.load(), runnableThreads());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const size_t texts = embeddedTexts;
  const double cpu = processorSeconds();
  const auto started = Clock::now();
  work();
  Window w;
  w.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  w.busyCores = (processorSeconds() - cpu) / w.seconds;
  w.texts = embeddedTexts - texts;
  done = true;
  sampler.join();
  w.mostRunnable = most;
  return w;
}

// Seconds of audio made.
double synthesize(QttsEngine* engine) {
  double audio = 0;
  for (const char* sentence : kSentences) {
    float* samples = nullptr;
    size_t count = 0;
    int32_t rate = 0;
    if (qtts_synthesize(engine, sentence, "en", 123, &samples, &count, &rate) != QTTS_OK) {
      std::fprintf(stderr, "synthesis failed\n");
      std::exit(1);
    }
    audio += static_cast<double>(count) / rate;
    qtts_free_audio(samples, count);
  }
  return audio;
}

// Waits until the stream has run a pass, so model loading stays out of the
// timings.
void awaitFirstPass() {
  const size_t before = embeddedTexts;
  while (embeddedTexts == before) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  const bool tiny = argc > 1 && std::strcmp(argv[1], "tiny") == 0;
  const unsigned cores = vexa::compute::WorkerPool::affinityCount();

  // The embedding model, its tokenizer cache written beside a copy.
  std::optional<fs::path> embeddingDir;
  if (tiny) {
    embeddingDir = fs::path(vexa::testing::buildDir() + "/bench-data") / "embedding_tiny";
    fs::create_directories(*embeddingDir);
    fs::copy(vexa::testing::sourceDir() + "/embedding/testdata/tiny_model", *embeddingDir,
             fs::copy_options::recursive | fs::copy_options::skip_existing);
  } else {
    embeddingDir = vexa::bench::embeddingModelFolder();
  }
  registerCountedForwardPass();
  if (!embeddingDir || !vexa_embed_init(embeddingDir->c_str())) {
    std::fprintf(stderr, "embedding model not loaded\n");
    return 1;
  }
  const fs::path speechDir = tiny ? vexa::bench::generatedModel("quarn_engine_tiny", {})
                                  : vexa::bench::generatedModel("quarn_engine_full", {"--full"});
  QttsEngine* engine = qtts::qttsEngineCreate(speechDir.c_str(), 0);
  if (!engine) {
    std::fprintf(stderr, "speech model not loaded from %s\n", speechDir.c_str());
    return 1;
  }
  qtts::qttsHoldGenerationTo(kHeldFrames);
  (void)synthesize(engine);  // weights paged in

  double audio = 0;
  const Window speechAlone = measure([&] { audio = synthesize(engine); });
  Window indexAlone;
  {
    IndexStage stage;
    awaitFirstPass();
    indexAlone = measure([&] { std::this_thread::sleep_for(std::chrono::duration<double>(speechAlone.seconds)); });
  }
  Window together;
  double audioTogether = 0;
  {
    IndexStage stage;
    awaitFirstPass();
    together = measure([&] { audioTogether = synthesize(engine); });
  }
  qtts::qttsHoldGenerationTo(0);
  qtts_engine_free(engine);

  const double indexRate = indexAlone.texts / indexAlone.seconds;
  const double indexRateTogether = together.texts / together.seconds;
  const double speechRate = audio / speechAlone.seconds;
  const double speechRateTogether = audioTogether / together.seconds;
  std::printf("engines together, %s models, %u cores\n", tiny ? "tiny" : "real-size", cores);
  std::printf("  %-22s %10s %10s %12s %14s\n", "", "rate", "of alone", "cores busy", "most runnable");
  auto line = [&](const char* what, double rate, double alone, const Window& w, const char* unit) {
    std::printf("  %-22s %10.2f %9.0f%% %12.2f %14d   %s\n", what, rate, 100 * rate / alone, w.busyCores,
                w.mostRunnable, unit);
  };
  line("index job alone", indexRate, indexRate, indexAlone, "texts/s");
  line("synthesis alone", speechRate, speechRate, speechAlone, "audio s/s");
  line("together: index job", indexRateTogether, indexRate, together, "texts/s");
  line("together: synthesis", speechRateTogether, speechRate, together, "audio s/s");
  return 0;
}
