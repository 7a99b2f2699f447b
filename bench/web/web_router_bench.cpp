// What WebRouter::handle adds to a call: argument reading, the action table,
// the session check and the browser choice, over services that answer at
// once, so the figure is the router alone.
#include <benchmark/benchmark.h>

#include "browser/page_scan_calls.h"
#include "browser/tab_control.h"
#include "platform/fake/fake_notifications.h"
#include "platform/human_gate.h"
#include "platform/platform.h"
#include "web/web_router.h"

namespace vexa {
namespace {

// Page scans that answer every call at once.
struct InstantScans final : PageScanCalls {
  // One prepared answer serves the calls below. Returning it copies the small object, and that
  // copy stays part of the measured time.
  json served = {{"status", "ok"}};
  bool isRunning(CDPBridge&) override { return true; }
  json pageSummary(CDPBridge&, const Text&) override { return served; }
  // Reports no open dialog, so page calls are never answered with one.
  std::optional<json> pendingDialogInfo(CDPBridge&) override { return std::nullopt; }
  json executeTool(CDPBridge&, const std::string&, const json&) override { return served; }
  json content(CDPBridge&, const Text&, int64_t, const Text&, const Text&, const Text&, int64_t) override {
    return served;
  }
  json waitFor(CDPBridge&, const Text&, const Text&, const Text&, int64_t) override { return served; }
  json readContainer(CDPBridge&, const Text&, const Text&, int64_t) override { return served; }
  json drill(CDPBridge&, const std::string&, const Text&, int64_t) override { return served; }
  json evaluate(CDPBridge&, const std::string&) override { return served; }
  json exec(CDPBridge&, int64_t, const std::string&) override { return served; }
  json toolCatalog(CDPBridge&) override { return served; }
  json formSchema(CDPBridge&) override { return served; }
};

// Tabs that answer at once, of a browser with `count` page targets.
struct InstantTabs final : TabControl {
  json served = {{"status", "ok"}};
  // Set by instantServices before the router is built; at 0 the target list is empty.
  int count = 0;
  bool isRunning() override { return true; }
  bool isConnected() override { return true; }
  // The list is built anew on each call, with ids T0 to T19 for a count of 20, so a row that asks
  // for the targets also pays for building these objects.
  std::vector<json> targets() override {
    std::vector<json> targets;
    for (int i = 0; i < count; ++i)
      targets.push_back({{"id", "T" + std::to_string(i)},
                         {"type", "page"},
                         {"url", "http://127.0.0.1:8000/page" + std::to_string(i) + ".html"},
                         {"title", "Page " + std::to_string(i)}});
    return targets;
  }
  std::string pageUrl() override { return ""; }
  std::string pageTitle() override { return ""; }
  json launch(const std::optional<std::string>&, bool, NavigationAnswer) override { return served; }
  json navigate(const std::string&, bool) override { return served; }
  // No lookup finds a target, whatever text is asked for.
  std::optional<std::string> findTarget(const std::string&) override { return std::nullopt; }
  json attachToTarget(const std::string&) override { return served; }
  json disconnect() override { return served; }
  json listTargets() override { return served; }
  json switchTarget(const std::string&) override { return served; }
  json newTab(const std::optional<std::string>&) override { return served; }
  json closeTab(const std::optional<std::string>&, const std::optional<std::string>&) override { return served; }
  json adoptTarget(const std::string&) override { return served; }
  json handleDialog(bool, const std::optional<std::string>&) override { return served; }
};

WebServices instantServices(int tabs) {
  static InstantScans scans;
  static InstantTabs instantTabs;
  instantTabs.count = tabs;
  WebServices s;
  s.tabs = &instantTabs;
  s.scans = &scans;
  return s;
}

// Everything before the loop is set up once per run and left out of the timing. The locals are
// destroyed in reverse order, so the router goes before the gate it was given, and the fake
// notifications go last.
void handle(benchmark::State& state, json arguments) {
  platform::ScopedBackend<platform::Notifications> notices(std::make_shared<platform::FakeNotifications>());
  HumanGate gate;
  WebRouter router(instantServices(20), gate);
  // DoNotOptimize keeps the compiler from discarding the unused answer and the work behind it. The
  // same arguments object is passed in each iteration, so building it is not measured.
  for (auto _ : state) benchmark::DoNotOptimize(router.handle(arguments));
}

BENCHMARK_CAPTURE(handle, dialog, json{{"action", "dialog"}, {"decision", "OK"}});
// With no tool search handed over, the row reads its arguments and answers at once.
BENCHMARK_CAPTURE(handle, search, json{{"action", "search"}, {"query", "add to cart"}, {"top_k", 5}});
BENCHMARK_CAPTURE(handle, page_action, json{{"action", "tool_catalog"}});
// The text "page1" occurs in the URLs of page1 and of page10 to page19, 11 of the 20 tabs.
BENCHMARK_CAPTURE(handle, tabs_of_20, json{{"action", "tabs"}, {"url", "page1"}});

}  // namespace
}  // namespace vexa
