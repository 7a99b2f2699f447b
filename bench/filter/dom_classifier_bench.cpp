// The DOM element classifier on the scenario page's elements beside what
// Chromium spends handing over the accessibility tree they come from, in one
// run: "Accessibility.getFullAXTree" of the page; the classifier host's
// observation of that tree (decoding, feature extraction and the batch timed
// apart, then the whole pass); the tokenizer's throughput and predictBatch of
// 500 of the tree's feature strings, on one core and on all. The model is
// generated at a plausible size (hidden 256, 2 layers, vocabulary 8,192;
// merges learned from the seed strings alone, so the page's words split into
// more tokens than a trained vocabulary gives).
//
//   dom_classifier_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/json.h"
#include "base/log.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "browser/cdp_client.h"
#include "browser/testing/document_load.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/scenario_page.h"
#include "compute/worker_pool.h"
#include "filter/ax_node.h"
#include "filter/dom_classifier.h"
#include "filter/dom_classifier_host.h"
#include "filter/feature_extractor.h"

using Clock = std::chrono::steady_clock;
using vexa::json;

namespace {

namespace fs = std::filesystem;

constexpr size_t kStrings = 500;

double medianMs(int rounds, const std::function<void()>& work) {
  std::vector<double> samples;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    work();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;

  // 1. Chromium hands over the scenario page's accessibility tree.
  vexa::testing::FixtureHttpServer pages;
  pages.addRoute("/scenario.html", "text/html; charset=utf-8", vexa::testing::scenarioPage());
  auto browser = vexa::testing::HeadlessChromium::start();
  if (!browser) {
    std::fprintf(stderr, "cannot start Chromium: %s\n", browser.error().c_str());
    return 1;
  }
  vexa::CDPClient client;
  if (!client.connect(browser->pageWebSocketURL()) ||
      !vexa::testing::loadDocument(client, pages.url("/scenario.html"))) {
    std::fprintf(stderr, "no scenario page\n");
    return 1;
  }
  json tree;
  const double fetch = medianMs(
      rounds, [&] { tree = client.send("Accessibility.getFullAXTree", json::object(), std::chrono::seconds(120)); });
  if (!tree.contains("nodes")) {
    std::fprintf(stderr, "getFullAXTree: %s\n", tree.dump().substr(0, 300).c_str());
    return 1;
  }

  // 2. The model.
  fs::path dir = *vexa::base::makeTempDir("vexa-dom-classifier-bench-");
  vexa::base::ProcessOptions slow;
  slow.timeout = std::chrono::minutes(5);
  auto made = vexa::base::runProcess(
      {vexa::testing::sourceDir() + "/scripts/make-tiny-dom-classifier", (dir / "model").string(), "--hidden", "256",
       "--layers", "2", "--heads", "4", "--intermediate", "1024", "--vocab", "8192"},
      slow);
  if (!made || made->exitCode != 0) {
    std::fprintf(stderr, "generator failed: %s\n", made ? made->err.c_str() : made.error().c_str());
    return 1;
  }
  const fs::path model = dir / "model";
  auto classifier = vexa::DOMClassifier::load(
      model / vexa::DOMClassifier::modelFileName, model / vexa::DOMClassifier::vocabFileName,
      model / vexa::DOMClassifier::centroidsFileName, model / vexa::DOMClassifier::labelsFileName);
  if (!classifier) {
    std::fprintf(stderr, "classifier: %s\n", classifier.error().c_str());
    return 1;
  }
  auto tokenizer = vexa::BPETokenizer::load(model / vexa::DOMClassifier::vocabFileName);
  vexa::Log::setLogFilePathForTesting((dir / "bench.log").string());

  // 3. The host's pass over the tree: its steps apart, then the whole.
  const json& nodes = tree["nodes"];
  std::vector<vexa::AXNode> decoded;
  const double decode = medianMs(rounds, [&] { decoded = *vexa::decodeAXNodes(nodes); });
  std::vector<vexa::FeatureExtractor::Candidate> candidates;
  const double extract = medianMs(rounds, [&] { candidates = vexa::FeatureExtractor::extractAll(decoded); });
  std::vector<std::string> strings;
  for (const auto& candidate : candidates) strings.push_back(candidate.feature);
  const size_t distinct = strings.size();
  if (distinct == 0) return 1;
  (void)(*classifier)->predictBatch(strings);  // warm-up
  const double treeBatch = medianMs(rounds, [&] {
    if (!(*classifier)->predictBatch(strings)) std::abort();
  });
  vexa::DOMClassifierHost host({model});
  host.warmUp();
  const double observe = medianMs(rounds, [&] { host.observe(nodes, "bench"); });

  // 500 of the tree's strings for the batch on one core and on all.
  for (size_t i = 0; strings.size() < kStrings; ++i) strings.push_back(strings[i]);
  strings.resize(kStrings);

  // 4. The tokenizer alone, then the batch on one core and on all.
  size_t tokens = 0;
  const double encode = medianMs(rounds, [&] {
    tokens = 0;
    for (const auto& text : strings) tokens += tokenizer->encode(text).size();
  });
  const vexa::compute::Workers oneCore(1), allCores;
  auto batchOn = [&](const vexa::compute::Workers& pool) {
    (void)(*classifier)->predictBatch(strings, pool);  // warm-up
    return medianMs(rounds, [&] {
      if (!(*classifier)->predictBatch(strings, pool)) std::abort();
    });
  };
  const double one = batchOn(oneCore);
  const double all = batchOn(allCores);

  std::printf("DOM classifier on the scenario page; medians of %d rounds\n", rounds);
  std::printf("  Chromium getFullAXTree (%zu nodes)          %9.1f ms\n", tree["nodes"].size(), fetch);
  std::printf("  observe: decode                            %9.1f ms\n", decode);
  std::printf("  observe: extract (%zu feature strings)     %9.1f ms\n", distinct, extract);
  std::printf("  observe: predictBatch of those strings     %9.1f ms\n", treeBatch);
  std::printf("  observe, the whole pass                    %9.1f ms  observe/fetch %.2f\n", observe, observe / fetch);
  std::printf("  limit: the whole observation under the tree fetch: %s\n", observe < fetch ? "met" : "NOT met");
  std::printf("  feature strings: %zu of the tree's %zu, %.1f tokens each\n", strings.size(), distinct,
              static_cast<double>(tokens) / strings.size());
  std::printf("  tokenizer                                  %9.0f strings/s\n", strings.size() / (encode / 1000.0));
  std::printf("  predictBatch, 1 core                       %9.1f ms  %6.3f ms/element  batch/fetch %.2f\n", one,
              one / strings.size(), one / fetch);
  std::printf("  predictBatch, %2u cores                     %9.1f ms  %6.3f ms/element  batch/fetch %.2f\n",
              allCores.threads(), all, all / strings.size(), all / fetch);
  std::printf("  limit: the batch on all cores under the tree fetch: %s\n", all < fetch ? "met" : "NOT met");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
