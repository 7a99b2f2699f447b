// The full scan of real applications through AT-SPI, read in bulk and read
// one request per attribute, side by side: the Qt form fixture, and
// Chromium showing a generated page of about 1,500 accessibility nodes.
// Times are wall-clock (the scan waits on other processes, not the CPU);
// reads_per_node counts the messages sent to the application, app_cpu_ms
// the CPU time the application spent per scan (most of a scan's time on an
// idle machine). A summary
// after the runs puts the two ways of reading side by side per target.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "ax/ax_scanner.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/platform.h"
#include "tests/desktop/ax_probe.h"

namespace {

using namespace vexa;
using platform::atspi::AtspiAccessibility;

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

void use(AtspiAccessibility::ScanReads reads) {
  platform::install<platform::Accessibility>(std::make_shared<AtspiAccessibility>(reads));
}

// The CPU time the application has spent, user and system.
std::chrono::microseconds cpuTimeOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The fields after the command name, which ends at the last ')'.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long long user = 0, system = 0;
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i == 14) user = std::stoll(field);
    if (i == 15) system = std::stoll(field);
  }
  return std::chrono::microseconds((user + system) * 1000000 / ::sysconf(_SC_CLK_TCK));
}

// Per target and way of reading: wall-clock microseconds and messages per
// node, for the side-by-side summary after the runs.
struct PerNode {
  double micros = 0;
  double reads = 0;
  double scanMillis = 0;
};
std::map<std::string, std::map<AtspiAccessibility::ScanReads, PerNode>> measured;

void scanBenchmark(benchmark::State& state, const char* name, const std::optional<Target>& target,
                   AtspiAccessibility::ScanReads reads) {
  if (!target) {
    state.SkipWithError("application did not start");
    return;
  }
  use(reads);
  int64_t nodes = 0;
  size_t elements = 0;
  uint64_t messages = 0;
  std::chrono::steady_clock::duration wall{};
  std::chrono::microseconds applicationCpu{};
  for (auto _ : state) {
    AXScanner scanner(target->pid());
    uint64_t before = AtspiAccessibility::messagesSent(target->pid());
    auto cpuBefore = cpuTimeOf(target->pid());
    auto start = std::chrono::steady_clock::now();
    auto result = scanner.scan();
    wall += std::chrono::steady_clock::now() - start;
    applicationCpu += cpuTimeOf(target->pid()) - cpuBefore;
    messages += AtspiAccessibility::messagesSent(target->pid()) - before - 1;
    nodes = scanner.nodesVisited();
    elements = result.elements.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["reads_per_node"] =
      static_cast<double>(messages) / static_cast<double>(state.iterations()) / static_cast<double>(nodes);
  state.counters["nodes_per_s"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["app_cpu_ms"] = std::chrono::duration<double, std::milli>(applicationCpu).count() /
                                 static_cast<double>(state.iterations());
  state.counters["us_per_node"] = std::chrono::duration<double, std::micro>(wall).count() /
                                  static_cast<double>(state.iterations()) / static_cast<double>(nodes);
  measured[name][reads] = {state.counters["us_per_node"], state.counters["reads_per_node"],
                           std::chrono::duration<double, std::milli>(wall).count() /
                               static_cast<double>(state.iterations())};
}

void printSummary() {
  for (const auto& [name, byReads] : measured) {
    auto bulk = byReads.find(AtspiAccessibility::ScanReads::bulk);
    auto perNode = byReads.find(AtspiAccessibility::ScanReads::perNode);
    if (bulk == byReads.end() || perNode == byReads.end()) continue;
    std::printf(
        "%s: bulk %.0f ms a scan, %.0f us and %.2f reads per node; per node %.0f ms a scan, %.0f us and %.2f reads "
        "per node: %.1fx faster\n",
        name.c_str(), bulk->second.scanMillis, bulk->second.micros, bulk->second.reads, perNode->second.scanMillis,
        perNode->second.micros, perNode->second.reads, perNode->second.micros / bulk->second.micros);
  }
}

// One attribute read: a hop to the AT-SPI thread and one D-Bus round trip.
void BM_ReadOneAttribute(benchmark::State& state) {
  use(AtspiAccessibility::ScanReads::perNode);
  auto window = form ? vexa::testing::waitForWindow(form->pid()) : nullptr;
  if (!window) {
    state.SkipWithError("application did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(AXScanner::stringAttribute(window, "AXTitle"));
}

using Reads = AtspiAccessibility::ScanReads;
constexpr const char* kForm = "form fixture";
constexpr const char* kPage = "Chromium page";
void BM_ScanFormFixture_PerNode(benchmark::State& state) { scanBenchmark(state, kForm, form, Reads::perNode); }
void BM_ScanFormFixture_Bulk(benchmark::State& state) { scanBenchmark(state, kForm, form, Reads::bulk); }
void BM_ScanChromiumPage_PerNode(benchmark::State& state) { scanBenchmark(state, kPage, chromium, Reads::perNode); }
void BM_ScanChromiumPage_Bulk(benchmark::State& state) { scanBenchmark(state, kPage, chromium, Reads::bulk); }

BENCHMARK(BM_ReadOneAttribute)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ScanFormFixture_PerNode)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ScanFormFixture_Bulk)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ScanChromiumPage_PerNode)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_ScanChromiumPage_Bulk)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

// Whether both ways of reading find the same scan, report for report. The
// application may change between two scans (Chromium adds a tab's memory
// use to its name a while after loading), so a difference is looked at
// again with two fresh scans before it is reported.
void compareReports(const char* name, const std::optional<Target>& target) {
  if (!target) return;
  auto reportWith = [&](Reads reads) {
    use(reads);
    return vexa::testing::scanReport(AXScanner(target->pid()).scan(), target->pid());
  };
  json perNode, bulk;
  for (int attempt = 0; attempt < 2 && (attempt == 0 || perNode != bulk); ++attempt) {
    perNode = reportWith(Reads::perNode);
    bulk = reportWith(Reads::bulk);
  }
  std::printf("%s: the bulk read's scan report %s the per-node read's (%zu elements)\n", name,
              perNode == bulk ? "equals" : "DIFFERS FROM", perNode["interactive_elements"].size());
  if (perNode != bulk) std::printf("per node:\n%s\nbulk:\n%s\n", perNode.dump(1).c_str(), bulk.dump(1).c_str());
}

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

  compareReports(kForm, form);
  compareReports(kPage, chromium);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  if (form) vexa::testing::DesktopSession::stop(form->app);
  if (chromium) vexa::testing::DesktopSession::stop(chromium->app);
  return 0;
}
