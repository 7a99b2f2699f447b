// One tool search over 50 and 300 extension tools with a warm label cache,
// on a model of the real dimensions (random weights): the query variants'
// forward passes, which no search can avoid, against everything else
// (candidates, the label table, scoring, sorting, the answer):
//   build/bin/tool_search_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

#include "assist/tool_search_engine.h"
#include "base/paths.h"
#include "base/test_support.h"
#include "ax/session_manager.h"
#include "bench/bench_embedding_model.h"
#include "browser/cdp_bridge.h"
#include "embedding/embedding_engine.h"
#include "extensions/extension_manager.h"

namespace {

namespace fs = std::filesystem;
using vexa::ToolSearchEngine;

// Four variants: the query, two search phrases and the primary-action phrase.
const std::string kQuery = "search for blue wool socks and continue to checkout";

// Tools of five extensions, each with its own name and first sentence.
std::vector<vexa::ExtensionEntry> extensions(int toolCount) {
  const char* verbs[] = {"open", "close", "add", "remove", "search", "fill", "select", "toggle", "export", "share"};
  const char* things[] = {"invoice", "order", "socks", "cart", "filter", "address", "coupon", "wishlist", "review",
                          "payment", "size", "colour"};
  std::vector<vexa::ExtensionEntry> entries;
  for (int e = 0; e < 5; ++e) entries.push_back({"shop" + std::to_string(e), "Shop helpers.", {}, {}});
  for (int i = 0; i < toolCount; ++i) {
    std::string verb = verbs[i % 10], thing = things[(i / 10) % 12];
    entries[static_cast<size_t>(i % 5)].tools.push_back(
        {verb + "_" + thing + "_" + std::to_string(i),
         "Will " + verb + " the " + thing + " number " + std::to_string(i) + " in the shop. More text follows."});
  }
  return entries;
}

void BM_ToolSearch(benchmark::State& state) {
  vexa::testing::ScopedTempHome home;
  auto folder = vexa::bench::embeddingModelFolder();
  if (!folder) {
    state.SkipWithError("the model folder could not be made (scripts/testdata/make_embedding_model.py)");
    return;
  }
  fs::create_directories(vexa::base::supportDir() / "models");
  fs::create_directory_symlink(*folder, vexa::base::supportDir() / "models" / "embedding_gemma");
  auto model = std::make_unique<vexa::EmbeddingEngine>();
  model->load();
  if (!model->ready()) {
    state.SkipWithError("the embedding engine did not load the model");
    return;
  }
  // The search runs on an engine that answers the model's vectors from
  // memory: timing it gives the rest alone, and the model's own passes over
  // the variants give the embedding part, both in this run.
  auto remembered = std::make_shared<std::map<std::string, vexa::Embedding>>();
  auto engine = std::make_unique<vexa::EmbeddingEngine>([&model, remembered](const std::string& text) -> std::optional<vexa::Embedding> {
    auto known = remembered->find(text);
    if (known != remembered->end()) return known->second;
    auto vector = model->embedDirect(text);
    if (vector) (*remembered)[text] = *vector;
    return vector;
  });
  const int toolCount = static_cast<int>(state.range(0));
  vexa::ExtensionManager::shared().setExtensions(extensions(toolCount));
  // No session and no browser: the extensions' tools are the candidates.
  vexa::CDPBridge chrome(vexa::CDPBridge::Role::chrome(), vexa::CDPBridge::kChromePort, vexa::TabStore::shared());
  ToolSearchEngine searcher(*engine, vexa::SessionManager::shared(), vexa::ExtensionManager::shared(), chrome);
  // Warm: every label is in the cache, every variant remembered.
  auto first = searcher.search(kQuery, 10, std::nullopt, std::nullopt, 0.0f);
  if (first["results"].size() != 10u) {
    state.SkipWithError("the search answered no results");
    return;
  }
  const auto variants = ToolSearchEngine::queryVariants(kQuery);

  vexa::bench::timeApart(
      state,
      [&] {
        for (const auto& variant : variants) benchmark::DoNotOptimize(model->embed(variant));
      },
      [&] { benchmark::DoNotOptimize(searcher.search(kQuery, 10, std::nullopt, std::nullopt, std::nullopt)); });
  state.counters["variants"] = static_cast<double>(variants.size());
  vexa::ExtensionManager::shared().setExtensions({});
}
BENCHMARK(BM_ToolSearch)->Arg(50)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
