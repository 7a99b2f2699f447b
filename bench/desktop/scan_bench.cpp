// The full scan of real applications through AT-SPI: the Qt form fixture,
// and Chromium showing a generated page of about 1,500 accessibility nodes.
// Each figure is a whole scan as a session makes it: every attribute read
// is a D-Bus round trip to the application.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "ax/ax_scanner.h"
#include "tests/desktop/ax_probe.h"

namespace {

using namespace vexa;

// Items of about five nodes each (list item, link and its text, a space,
// a button): with the page's frame and the browser's own controls the scan
// visits about 1,500 nodes.
constexpr int kPageItems = 290;

std::string generatedPage() {
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Bench Page</title></head><body>"
                     "<nav aria-label=\"Sections\"><a href=\"#a\">Alpha</a> <a href=\"#b\">Beta</a></nav><main><ul>";
  for (int i = 0; i < kPageItems; ++i) {
    auto n = std::to_string(i);
    html += "<li><a href=\"#item" + n + "\">Item " + n + "</a> <button type=\"button\">Open " + n + "</button></li>";
  }
  return html + "</ul></main></body></html>";
}

struct Target {
  base::Subprocess app;
  pid_t pid() const { return app.pid(); }
};

std::optional<Target> form;
std::optional<Target> chromium;

void scanBenchmark(benchmark::State& state, const std::optional<Target>& target) {
  if (!target) {
    state.SkipWithError("application did not start");
    return;
  }
  int64_t nodes = 0;
  size_t elements = 0;
  for (auto _ : state) {
    AXScanner scanner(target->pid());
    auto result = scanner.scan();
    nodes = scanner.nodesVisited();
    elements = result.elements.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["nodes_per_s"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate);
}

// One attribute read: a hop to the AT-SPI thread and one D-Bus round trip.
void BM_ReadOneAttribute(benchmark::State& state) {
  auto window = form ? vexa::testing::waitForWindow(form->pid()) : nullptr;
  if (!window) {
    state.SkipWithError("application did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(AXScanner::stringAttribute(window, "AXTitle"));
}

void BM_ScanFormFixture(benchmark::State& state) { scanBenchmark(state, form); }
void BM_ScanChromiumPage(benchmark::State& state) { scanBenchmark(state, chromium); }

BENCHMARK(BM_ReadOneAttribute)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanFormFixture)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScanChromiumPage)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vexa::testing::ScopedTempHome home;
  auto desktop = vexa::testing::startAccessibleDesktop(home);
  if (!desktop) {
    std::fprintf(stderr, "desktop: %s\n", desktop.error().c_str());
    return 1;
  }

  if (auto app = (*desktop)->launchFormFixture(); app && vexa::testing::waitForWindow(app->pid()))
    form.emplace(Target{std::move(*app)});

  auto page = home.path() / "bench.html";
  std::ofstream(page) << generatedPage();
  if (auto app = (*desktop)->launchChromium("file://" + page.string()); app) {
    pid_t pid = app->pid();
    // Loaded once the last item's button is in the scan.
    bool loaded = vexa::testing::eventually(
        [&] {
          for (const auto& e : AXScanner(pid).scanWebOnly().elements)
            if (e.toolName == "click_open_" + std::to_string(kPageItems - 1)) return true;
          return false;
        },
        std::chrono::seconds(60));
    if (loaded)
      chromium.emplace(Target{std::move(*app)});
    else
      vexa::testing::DesktopSession::stop(*app);
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (form) vexa::testing::DesktopSession::stop(form->app);
  if (chromium) vexa::testing::DesktopSession::stop(chromium->app);
  return 0;
}
