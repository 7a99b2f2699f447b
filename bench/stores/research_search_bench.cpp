// The semantic research search reads and scores every stored embedding on
// each call; this measures that scan at a few store sizes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "base/test_support.h"
#include "embedding/embedding_engine.h"
#include "stores/research_store.h"

namespace {

// Fills a store in a temporary home with as many entries as the benchmark's argument says, then
// times only the search for the best five. The engine is a callback returning seeded random unit
// vectors, so saving needs no model and the data repeats from run to run.
std::vector<float> randomUnitVector(std::mt19937& rng) {
  std::normal_distribution<float> normal;
  std::vector<float> v(vexa::EmbeddingEngine::dims);
  float norm = 0;
  for (float& x : v) {
    x = normal(rng);
    norm += x * x;
  }
  for (float& x : v) x /= std::sqrt(norm);
  return v;
}

void BM_SemanticSearch(benchmark::State& state) {
  vexa::testing::ScopedTempHome home;
  std::mt19937 rng(42);
  vexa::EmbeddingEngine engine(
      [&](const std::string&) -> std::optional<vexa::Embedding> { return randomUnitVector(rng); });
  vexa::ResearchStore store(engine);
  // One transaction around the fill spares each of up to 10,000 saves a commit of its own.
  store.withLock([](sqlite3* db) { sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr); });
  for (int64_t i = 0; i < state.range(0); ++i)
    store.save("query " + std::to_string(i), std::string(500, 'c'), "bench", "");
  store.withLock([](sqlite3* db) { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); });

  const std::vector<float> query = randomUnitVector(rng);
  for (auto _ : state) benchmark::DoNotOptimize(store.semanticSearch(query, 5));
  // Counts stored rows, not searches, so the reported rate is rows per second and can be compared
  // across store sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SemanticSearch)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
