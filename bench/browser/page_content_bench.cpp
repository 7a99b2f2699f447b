// Page content on the peers' scenario page (order form, 200 links, 100-row
// table) in one headless Chromium: the session's plain reading beside a raw
// Runtime.evaluate of the same expression on a connection of its own; then
// the ranking of 80 paragraphs on a model of the real dimensions, and the
// paragraph split of 1 MB of text, which must stay under a tenth of it.
// (Through MCP beside the peers' read step: the "read" column of
// bench_web_scenario.)
//
//   page_content_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/paragraphs.h"
#include "base/paths.h"
#include "base/test_support.h"
#include "bench/bench_embedding_model.h"
#include "bench/bench_timing.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/document_load.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "browser/testing/scenario_page.h"
#include "embedding/embedding_engine.h"

using vexa::bench::medianMs;
using vexa::json;

namespace {

std::string paragraphsText(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i)
    text += "Paragraph " + std::to_string(i) +
            " describes the orchard, its trees, the season's harvest and what the shop sells from it.\n\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  vexa::testing::ScopedTempHome home;
  auto browser = vexa::testing::HeadlessChromium::start();
  if (!browser) {
    std::fprintf(stderr, "cannot start Chromium: %s\n", browser.error().c_str());
    return 1;
  }
  vexa::testing::FixtureHttpServer pages;
  pages.addRoute("/scenario", "text/html", vexa::testing::scenarioPage());
  auto tab = vexa::testing::prepareNewTab(*browser);
  if (!tab || !vexa::testing::loadDocument(*tab->client, pages.url("/scenario"))) {
    std::fprintf(stderr, "no tab with the scenario page\n");
    return 1;
  }
  auto& session = *tab->session;
  vexa::EmbeddingEngine engine;
  json read;
  double content = medianMs(rounds, [&] { read = session.pageScans().content(engine, std::nullopt); });
  // The same expression on the session's own connection, which carries its page events.
  double sessionEvaluate = medianMs(rounds, [&] {
    tab->client->send("Runtime.evaluate", json{{"expression", "document.body.innerText"}, {"returnByValue", true}});
  });
  std::string tabURL;
  for (const auto& target : vexa::CDPClient::fetchTargets(browser->port()))
    if (target.value("id", "") == tab->targetId) tabURL = target.value("webSocketDebuggerUrl", "");
  vexa::CDPClient raw;
  double rawEvaluate = 0;
  if (raw.connect(tabURL)) {
    rawEvaluate = medianMs(rounds, [&] {
      raw.send("Runtime.evaluate", json{{"expression", "document.body.innerText"}, {"returnByValue", true}});
    });
    raw.disconnect();
  }
  std::printf("Page content on the scenario page, milliseconds, median of %d\n", rounds);
  std::printf("  %-44s %8.2f  (%s, %lld characters)\n", "content (session, no MCP)", content,
              read.value("status", "?").c_str(), static_cast<long long>(read.value("length", 0)));
  std::printf("  %-44s %8.2f\n", "Runtime.evaluate on the session's connection", sessionEvaluate);
  std::printf("  %-44s %8.2f\n", "raw Runtime.evaluate of document.body.innerText", rawEvaluate);
  std::printf("  %-44s %8.2f\n", "content / raw evaluate", rawEvaluate > 0 ? content / rawEvaluate : 0.0);

  std::string megabyte;
  while (megabyte.size() < (1u << 20)) megabyte += paragraphsText(100);
  std::vector<std::string> split;
  double splitMs = medianMs(rounds, [&] { split = vexa::base::splitParagraphs(megabyte); });
  std::printf("  %-44s %8.2f  (%zu paragraphs kept)\n", "splitParagraphs of 1 MB", splitMs, split.size());
  std::fflush(stdout);

  auto folder = vexa::bench::embeddingModelFolder();
  if (!folder) {
    std::printf("  ranking: skipped (no model folder)\n");
    return 0;
  }
  std::filesystem::create_directories(vexa::base::supportDir() / "models");
  std::filesystem::create_directory_symlink(*folder, vexa::base::supportDir() / "models" / "embedding_gemma");
  engine.load();
  if (!engine.ready()) {
    std::printf("  ranking: skipped (the model did not load)\n");
    return 0;
  }
  std::string eighty = paragraphsText(80);
  json ranked;
  int rankRounds = std::max(3, rounds / 4);
  double rankMs = medianMs(rankRounds, [&] {
    ranked = vexa::PageScans::rankParagraphs(engine, eighty, "harvest season", 5, std::nullopt, {"u", "t"});
  });
  std::printf("  %-44s %8.1f  (%s, %lld paragraphs, median of %d)\n", "rankParagraphs of 80 paragraphs", rankMs,
              ranked.value("status", "?").c_str(), static_cast<long long>(ranked.value("total_paragraphs", 0)),
              rankRounds);
  std::printf("  %-44s %8.4f  (limit 0.1)\n", "split of 1 MB / ranking", rankMs > 0 ? splitMs / rankMs : 0.0);
  return 0;
}
