// The page summary as the web tool answers a scan, on the peers' scenario
// page (order form, 200 links, 100-row table) in one headless Chromium: the
// first summary of a new document and repeated ones, with its steps timed
// apart (agent scan, pool fingerprint, accessibility tree, DOM snapshot,
// lines, stamping), beside a raw Accessibility.getFullAXTree of the same
// page and the snapshot step of the other browser MCP servers on the same
// page, all in the same run; and the answer's size beside their snapshots.
//
//   page_summary_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/document_load.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "browser/testing/scenario_page.h"
#include "filter/ax_container_builder.h"
#include "filter/dom_classifier_host.h"
#include "filter/snapshot_page_reader.h"
#include "filter/snapshot_fusion.h"
#include "bench/bench_peers.h"
#include "bench/bench_timing.h"

using vexa::bench::median;
using vexa::bench::medianMs;

using Clock = std::chrono::steady_clock;
using vexa::json;

namespace {

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  // The summary writes its scan-shadow log under HOME.
  vexa::testing::ScopedTempHome home;
  // The lines keep their own order, as the server's do without the model.
  vexa::EmbeddingEngine noModel;
  vexa::SnapshotPageReader snapshots(noModel, vexa::DOMClassifierHost::shared());
  auto browser = vexa::testing::HeadlessChromium::start();
  if (!browser) {
    std::fprintf(stderr, "cannot start Chromium: %s\n", browser.error().c_str());
    return 1;
  }
  vexa::testing::FixtureHttpServer pages;
  pages.addRoute("/scenario", "text/html", vexa::testing::scenarioPage());
  auto tab = vexa::testing::prepareNewTab(*browser);
  if (!tab) {
    std::fprintf(stderr, "no tab: %s\n", tab.error().c_str());
    return 1;
  }
  auto& client = *tab->client;
  auto& session = *tab->session;
  // The classifier host sees every fused tree and the page snapshot gives its lines, as in the running server.
  session.analysePagesWith({.classifier = &vexa::DOMClassifierHost::shared(), .snapshots = &snapshots});
  client.send("Emulation.setDeviceMetricsOverride",
              json{{"width", 1280}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}});

  // The first summary of each new document: the agent's script goes in first.
  std::vector<double> firsts;
  for (int i = 0; i < std::max(3, rounds / 2); ++i) {
    if (!vexa::testing::loadDocument(client, pages.url("/scenario"))) {
      std::fprintf(stderr, "no load of the scenario page\n");
      return 1;
    }
    auto t0 = Clock::now();
    session.pageScans().pageSummary();
    firsts.push_back(msSince(t0));
  }
  json answer;
  double repeated = medianMs(rounds, [&] { answer = session.pageScans().pageSummary(); });

  // The steps apart, each on its own, as the summary runs them.
  double agentScan = medianMs(
      rounds, [&] { session.agentWorld().callFunction(client, "function() { return window.__vexaCDP.scan(); }"); });
  double fingerprint = medianMs(rounds, [&] { session.pageScans().pageFingerprint(); });
  json nodes;
  double axTree = medianMs(rounds, [&] {
    client.send("Accessibility.enable");
    nodes = client.send("Accessibility.getFullAXTree")["nodes"];
  });
  std::optional<vexa::SnapshotFusion::Index> index;
  double snapshot = medianMs(rounds, [&] { index = vexa::SnapshotFusion::capture(client); });
  double lines = medianMs(rounds, [&] {
    vexa::AXContainerBuilder::buildLines(noModel, nodes, std::nullopt, std::nullopt, 3, index ? &*index : nullptr);
  });
  auto view = snapshots.view(
      client, [&]() -> const json& { return nodes; }, std::nullopt, 3);
  double stamping = medianMs(rounds, [&] {
    json copy = answer;
    session.pageScans().stampAxNodeIds(copy, nodes, view.vexaIdByBackendId);
  });
  // The raw tree on a connection of its own, as the peers' snapshots start from it.
  double rawTree = 0;
  std::string tabURL;
  for (const auto& target : vexa::CDPClient::fetchTargets(browser->port()))
    if (target.value("id", "") == tab->targetId) tabURL = target.value("webSocketDebuggerUrl", "");
  vexa::CDPClient raw;
  if (raw.connect(tabURL)) {
    rawTree = medianMs(rounds, [&] { raw.send("Accessibility.getFullAXTree", json::object(), std::chrono::seconds(60)); });
    raw.disconnect();
  }

  size_t stamped = 0;
  for (const auto& tool : answer["tools"]) stamped += tool.contains("ax_node_id");
  std::string text = answer.dump();
  std::printf("Page summary on the scenario page (order form, 200 links, 100-row table), milliseconds, median of %d\n",
              rounds);
  std::printf("  %-44s %8.1f\n", "first summary of a new document", median(firsts));
  std::printf("  %-44s %8.1f\n", "repeated summary", repeated);
  std::printf("    %-42s %8.1f\n", "agent scan", agentScan);
  std::printf("    %-42s %8.1f\n", "pool fingerprint", fingerprint);
  std::printf("    %-42s %8.1f  (%zu nodes)\n", "accessibility tree", axTree, nodes.size());
  std::printf("    %-42s %8.1f\n", "DOM snapshot", snapshot);
  std::printf("    %-42s %8.3f  (%zu lines)\n", "lines", lines, answer.value("lines", json::array()).size());
  std::printf("    %-42s %8.3f  (%zu/%zu tools)\n", "stamping", stamping, stamped, answer["tools"].size());
  std::printf("  %-44s %8.1f\n", "raw Accessibility.getFullAXTree", rawTree);
  std::printf("  %-44s %8.2f\n", "repeated summary / raw tree", rawTree > 0 ? repeated / rawTree : 0.0);
  std::printf("  answer: %zu characters (unfiltered)\n", text.size());

  for (const auto& peer :
       vexa::bench::peerStep(vexa::testing::sourceDir() + "/bench/browser", vexa::testing::npmCache(),
                             pages.url("/scenario"), rounds, "snapshot")) {
    if (!peer.skipped.empty()) {
      std::printf("  %-44s skipped: %s\n", peer.peer.c_str(), peer.skipped.c_str());
      continue;
    }
    std::printf("  %-44s %8.1f  ratio %.2f, its snapshot %zu characters\n", peer.peer.c_str(), peer.medianMs,
                peer.medianMs > 0 ? repeated / peer.medianMs : 0.0, peer.chars);
  }
  return 0;
}
