// The scan walk's own cost over a 2,000-node tree held in memory: the fake
// backend answers every read from a map, so the figure is the walk, the
// naming and the classification, not any application's latency.
#include <benchmark/benchmark.h>

#include "ax/ax_scanner.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/platform.h"

namespace {

using vexa::json;

// A window of 20 toolbars and lists, each with 99 nodes of mixed roles.
json twoThousandNodes() {
  // One control in eight becomes a tool, so the element cap never ends the walk early.
  static const char* roles[] = {"AXButton", "AXStaticText", "AXGroup", "AXStaticText",
                                "AXStaticText", "AXStaticText", "AXImage", "AXGroup"};
  json window = {{"role", "AXWindow"}, {"title", "Bench"}, {"children", json::array()}};
  for (int g = 0; g < 20; ++g) {
    json group = {{"role", g % 2 ? "AXList" : "AXToolbar"}, {"title", "Group " + std::to_string(g)},
                  {"children", json::array()}};
    for (int i = 0; i < 99; ++i)
      group["children"].push_back({{"role", roles[i % 8]}, {"title", "Item " + std::to_string(i)}, {"value", "v"}});
    window["children"].push_back(group);
  }
  return {{"apps", {{{"pid", 1}, {"tree", {{"role", "AXApplication"}, {"children", {window}}}}}}}};
}

void BM_ScanTwoThousandNodes(benchmark::State& state) {
  auto fake = vexa::platform::fake::FakeAccessibility::fromJson(twoThousandNodes());
  fake->setLogging(false);
  vexa::platform::ScopedBackend<vexa::platform::Accessibility> backend(fake);
  int64_t nodes = 0;
  for (auto _ : state) {
    vexa::AXScanner scanner(1);
    auto result = scanner.scan();
    benchmark::DoNotOptimize(result);
    nodes = scanner.nodesVisited();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["nodes_per_s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScanTwoThousandNodes)->Unit(benchmark::kMillisecond);

}  // namespace
