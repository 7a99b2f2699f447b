// The quick-command search over 5,000 stored command vectors, and the intent
// classification over its 215 cached phrases, on a model of the real
// dimensions (random weights): the request's forward pass, which neither can
// avoid, against everything else (reading and scoring the rows, sorting, the
// answer; scoring the phrases and routing):
//   build/bin/command_semantic_search_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "base/paths.h"
#include "base/test_support.h"
#include "bench/bench_embedding_model.h"
#include "embedding/embedding_engine.h"
#include "embedding/vexa_catalog.h"
#include "filter/response_filter.h"
#include "stores/stored_embedding.h"
#include "tools/intent_classifier.h"
#include "tools/intent_catalogue.h"

namespace {

namespace fs = std::filesystem;
using namespace vexa;

constexpr int kStoredRows = 5000;
const std::string kQuery = "remind me to call the dentist tomorrow morning";

Embedding randomUnitVector(std::mt19937& random) {
  std::normal_distribution<float> normal;
  Embedding vector(EmbeddingEngine::dims);
  double norm = 0;
  for (float& value : vector) {
    value = normal(random);
    norm += double(value) * value;
  }
  for (float& value : vector) value = static_cast<float>(value / std::sqrt(norm));
  return vector;
}

// One private HOME for the run: the model in its model folder, a catalogue
// of script-only commands with stored vectors, and an engine answering the
// model's vectors from memory, so that a timed search or
// classification pays for no forward pass of its own.
struct Bench {
  Bench() {
    auto folder = bench::embeddingModelFolder();
    if (!folder) return;
    fs::create_directories(base::supportDir() / "models");
    fs::create_directory_symlink(*folder, base::supportDir() / "models" / "embedding_gemma");
    model = std::make_unique<EmbeddingEngine>();
    model->load();
    if (!model->ready()) return;
    engine = std::make_unique<EmbeddingEngine>([this](const std::string& text) -> std::optional<Embedding> {
      std::lock_guard lock(mutex);
      auto known = remembered.find(text);
      if (known != remembered.end()) return known->second;
      auto vector = model->embedDirect(text);
      if (vector) remembered[text] = *vector;
      return vector;
    });
    catalogue = std::make_unique<IntentCatalogue>(
        IntentCatalogue::Options{.folder = base::supportDir(), .rebuildsWhenEmpty = false});
    fillCatalogue();
    ok = true;
  }
  ~Bench() { engine.reset(); }

  void fillCatalogue() {
    auto db = catalogue->openDB();
    std::mt19937 random(57);
    sqlite::exec(db.get(), "BEGIN");
    for (int i = 0; i < kStoredRows; ++i) {
      auto insert = sqlite::Statement::prepare(
          db.get(), "INSERT INTO intent_scripts (app_name, intent_id, script_template, embedding) VALUES (?, ?, ?, ?)");
      insert->bind(1, "BenchApp" + std::to_string(i % 50))
          .bind(2, "Command" + std::to_string(i) + "Intent")
          .bind(3, "run {{target}} {{count|1}}")
          .bindBlob(4, stored_embedding::encode(randomUnitVector(random)));
      insert->step();
    }
    sqlite::exec(db.get(), "COMMIT");
  }

  testing::ScopedTempHome home;
  std::unique_ptr<EmbeddingEngine> model;
  std::mutex mutex;  // guards remembered: the engine's queue fills it
  std::map<std::string, Embedding> remembered;
  std::unique_ptr<EmbeddingEngine> engine;
  std::unique_ptr<IntentCatalogue> catalogue;
  bool ok = false;
};

Bench& bench() {
  static Bench shared;
  return shared;
}

void BM_SemanticSearch(benchmark::State& state) {
  if (!bench().ok) {
    state.SkipWithError("no embedding model (scripts/testdata/make_embedding_model.py)");
    return;
  }
  if (bench().catalogue->semanticSearch(*bench().engine, kQuery, std::nullopt, 5)["matches"] != 5) {
    state.SkipWithError("the search found no stored vectors");
    return;
  }
  bench::timeApart(
      state, [] { benchmark::DoNotOptimize(bench().model->embed(kQuery)); },
      [] { benchmark::DoNotOptimize(bench().catalogue->semanticSearch(*bench().engine, kQuery, std::nullopt, 5)); });
  state.counters["rows"] = kStoredRows;
}
BENCHMARK(BM_SemanticSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Classify(benchmark::State& state) {
  if (!bench().ok) {
    state.SkipWithError("no embedding model (scripts/testdata/make_embedding_model.py)");
    return;
  }
  IntentClassifier::cacheStrategies(*bench().engine);
  // The session's scan is filtered without a model, as it was before the
  // classifier had an engine of its own.
  EmbeddingEngine unloaded;
  const ResponseFilter::Filter filter(
      ResponseFilter::servicesWith(unloaded, vexa::DOMClassifierHost::shared(), vexa::VexaCatalog::shared()));
  const IntentClassifier classifier(*bench().catalogue, *bench().engine, filter);
  // Session start stands in for an accessibility session, which is no part
  // of the classification.
  const IntentClassifier::CallTool sessionStart = [](const std::string&, const json&) {
    return json{{"status", "started"}};
  };
  auto first = classifier.classify(kQuery, sessionStart);
  if (first.contains("status") && first["status"] == "ready") {
    state.SkipWithError("the phrases were not cached");
    return;
  }
  bench::timeApart(
      state, [] { benchmark::DoNotOptimize(bench().model->embed(kQuery)); },
      [&] { benchmark::DoNotOptimize(classifier.classify(kQuery, sessionStart)); });
  state.counters["phrases"] = static_cast<double>(IntentClassifier::strategyPhrases().size());
  state.SetLabel(first.contains("next_step") ? "routed to a next step" : "routed to session start");
}
BENCHMARK(BM_Classify)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
