// The scan filter's share of a scan, in one run:
//  1. the filter's own time over 50, 300, 1,000 and 3,000 tools with a
//     stand-in embedder (hashed vectors of the real length), and the
//     ranking's passes over 10,000 and 50,000 cached names, each beside one
//     "Accessibility.getFullAXTree" of the peers' scenario page (order form,
//     200 links, 100-row table) in a headless Chromium;
//  2. one "web scan" of the scenario page through the real vexa over MCP with
//     a generated embedding model of the real dimensions, the embedding calls
//     timed apart from its log, beside the other browser MCP servers'
//     snapshots of the same page: the ratio of times and the answers' sizes.
//
//   response_filter_bench [rounds]
// Part 2 runs vexa on port 19820 and needs VEXA_NPM_CACHE; hold the port's
// lock while it runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "bench/bench_peers.h"
#include "bench/bench_timing.h"
#include "browser/cdp_client.h"
#include "browser/testing/document_load.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "browser/testing/scenario_page.h"
#include "filter/response_filter.h"
#include "filter/scan_dump.h"

using vexa::json;
using vexa::bench::commandOutput;
using vexa::bench::jsonLines;
using vexa::bench::median;
using vexa::bench::medianMs;
using vexa::bench::shellQuoted;
namespace RF = vexa::ResponseFilter;

namespace {

// A cheap vector of the real length, different for every text.
std::optional<vexa::Embedding> hashed(const std::string& text) {
  vexa::Embedding vector(vexa::EmbeddingEngine::dims);
  uint64_t state = std::hash<std::string>{}(text) | 1;
  for (float& v : vector) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    v = static_cast<float>(static_cast<int64_t>(state % 2001) - 1000) / 1000.0f;
  }
  return vector;
}

// Tools as a page scan lists them: buttons, links and fields in containers.
json pageTools(size_t count) {
  static const char* kinds[] = {"click_", "navigate_", "fill_", "select_"};
  static const char* places[] = {"main form", "site footer", "product grid", "search results", "header nav"};
  json tools = json::array();
  for (size_t i = 0; i < count; ++i) {
    std::string name = std::string(kinds[i % 4]) + "item_" + std::to_string(i);
    tools.push_back({{"name", name},
                     {"label", "Item number " + std::to_string(i) + " of the page"},
                     {"description", "Click Item " + std::to_string(i)},
                     {"signature", std::string(places[i % 5]) + " > item " + std::to_string(i)},
                     {"type", "button"},
                     {"can", json::array({"click"})},
                     {"ax_node_id", std::to_string(1000 + i)},
                     {"vexa_id", std::to_string(i)}});
  }
  return tools;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  vexa::testing::ScopedTempHome home;

  // The tree fetch every scan pays, on a connection of its own.
  auto browser = vexa::testing::HeadlessChromium::start();
  if (!browser) {
    std::fprintf(stderr, "cannot start Chromium: %s\n", browser.error().c_str());
    return 1;
  }
  vexa::testing::FixtureHttpServer pages;
  pages.addRoute("/scenario", "text/html", vexa::testing::scenarioPage());
  auto tab = vexa::testing::prepareNewTab(*browser);
  if (!tab || !vexa::testing::loadDocument(*tab->client, pages.url("/scenario"))) {
    std::fprintf(stderr, "no scenario page\n");
    return 1;
  }
  double tree = medianMs(rounds, [&] {
    tab->client->send("Accessibility.getFullAXTree", json::object(), std::chrono::seconds(60));
  });

  auto engine = std::make_unique<vexa::EmbeddingEngine>(hashed);
  vexa::DOMClassifierHost classifier;
  RF::Services services;
  services.engine = engine.get();
  services.classifier = &classifier;
  RF::Filter filter(services);
  const std::string element = "button";
  const std::string context = "web button \u2014 item number 7 \u2014 on page 'Scenario' (127.0.0.1)";

  std::printf("Scan filter, milliseconds, median of %d, beside one Accessibility.getFullAXTree of the scenario page "
              "(%.1f ms)\n",
              rounds, tree);
  for (size_t count : {50u, 300u, 1000u, 3000u}) {
    json scan = {{"tools", pageTools(count)}, {"url", "http://127.0.0.1/scenario"}, {"title", "Scenario"}};
    double ms = medianMs(rounds, [&] { filter.filterScanResponseWithContext(scan, element, context); });
    double dump = medianMs(rounds, [&] { RF::writeScanDump(scan["tools"], scan); });
    std::printf("  filter over %5zu tools %10.3f   %5.1f %% of the tree fetch; the scan dump's write %.3f of it\n",
                count, ms, 100.0 * ms / tree, dump);
  }
  json few = pageTools(50);
  for (size_t cached : {10000u, 50000u}) {
    std::vector<vexa::EmbeddingEngine::NamedText> table;
    table.reserve(cached);
    for (size_t i = 0; i < cached; ++i)
      table.emplace_back("click_cached_" + std::to_string(i), "cached label " + std::to_string(i));
    engine->cacheToolEmbeddings(table);
    double ms = medianMs(std::min(rounds, 5), [&] {
      filter.rankIntent(element, context, few, true, 3, std::nullopt, "http://127.0.0.1/scenario");
    });
    std::printf("  ranking over %5zu cached names %10.3f   %5.1f %% of the tree fetch\n", cached, ms,
                100.0 * ms / tree);
    engine->clearToolEmbeddings();
  }
  engine.reset();

  // 2. Through the real vexa, beside the peers.
  const char* cache = std::getenv("VEXA_NPM_CACHE");
  if (!cache) ::setenv("VEXA_NPM_CACHE", vexa::testing::npmCache().c_str(), 0);
  std::string model = vexa::testing::buildDir() + "/bench-data/embedding_full_f32";
  if (!std::filesystem::exists(model + "/model.safetensors")) {
    std::printf("generating the model of the real dimensions into %s\n", model.c_str());
    std::fflush(stdout);
    vexa::base::ProcessOptions options;
    options.timeout = std::chrono::minutes(15);
    auto made = vexa::base::runProcess(
        {"/usr/bin/python3", vexa::testing::sourceDir() + "/scripts/testdata/make_embedding_model.py", "full", model,
         vexa::testing::sourceDir() + "/plim/testdata/tokenizer/tiny_regex.json"},
        options);
    if (!made || made->exitCode != 0) {
      std::printf("  web scan: skipped (no model)\n");
      return 0;
    }
  }
  std::string scanOut =
      commandOutput("node " + shellQuoted(vexa::testing::sourceDir() + "/bench/filter/scan_filter_mcp.mjs") + " " +
                    shellQuoted(vexa::testing::binDir() + "/vexa") + " " + shellQuoted(model) + " " +
                    shellQuoted(pages.url("/scenario")) + " " + std::to_string(rounds));
  double scanMs = 0;
  size_t scanChars = 0;
  for (const json& line : jsonLines(scanOut)) {
    if (line.contains("error")) {
      std::printf("  web scan: %s\n", line["error"].get<std::string>().c_str());
      continue;
    }
    scanMs = median(line["ms"].get<std::vector<double>>());
    scanChars = line.value("chars", size_t{0});
    std::printf("  web scan through MCP %10.1f  (query embedding %.1f, label embedding %.1f, filter %.1f; "
                "answer %zu characters)\n",
                scanMs, median(line["query_embed_ms"].get<std::vector<double>>()),
                median(line["label_embed_ms"].get<std::vector<double>>()),
                median(line["filter_ms"].get<std::vector<double>>()), scanChars);
  }
  for (const auto& peer :
       vexa::bench::peerStep(vexa::testing::sourceDir() + "/bench/browser", vexa::testing::npmCache(),
                             pages.url("/scenario"), rounds, "snapshot")) {
    if (!peer.skipped.empty()) {
      std::printf("  %-36s skipped: %s\n", peer.peer.c_str(), peer.skipped.c_str());
      continue;
    }
    std::printf("  %-36s %10.1f  ratio %.2f; its snapshot %zu characters, ours %.3f of it\n", peer.peer.c_str(),
                peer.medianMs, peer.medianMs > 0 ? scanMs / peer.medianMs : 0.0, peer.chars,
                peer.chars ? double(scanChars) / double(peer.chars) : 0.0);
  }
  return 0;
}
