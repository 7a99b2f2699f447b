// A vision click on a 1280×800 page, whole and split into its steps
// (screenshot, recognition, ranking, point resolution, click), beside the
// raw pair it rests on: "Page.captureScreenshot" and the tesseract command
// on the same page in the same run. Ends with "ratio <vision click / raw pair>".
//
//   vision_click_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/crypto.h"
#include "base/file_util.h"
#include "bench/bench_timing.h"
#include "bench/browser/recognition_bench.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/document_load.h"
#include "embedding/embedding_engine.h"
#include "recording/vision_ocr.h"

using vexa::json;
namespace fs = std::filesystem;
namespace bench = vexa::bench;

namespace {

constexpr const char* kPhrase = "Approve the minutes";

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bench::RecognitionBench run;
  if (!run.start()) return 1;
  run.site.addRoute("/minutes", "text/html", bench::minutesPage(std::string("<button style='font:22px DejaVu Sans'>") + kPhrase + "</button>"));
  auto& client = *run.tab->client;
  auto& session = *run.tab->session;
  client.send("Emulation.setDeviceMetricsOverride",
              json{{"width", 1280}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}});
  if (!vexa::testing::loadDocument(client, run.site.url("/minutes"))) return 1;
  session.agentWorld().ensurePageAgent();
  // The ranking by words, as the server ranks without the embedding model.
  vexa::EmbeddingEngine noModel;

  json probe = session.input().visionClick(kPhrase, std::nullopt, std::nullopt, true, noModel);
  if (probe.value("status", "") != "dry_run") {
    std::fprintf(stderr, "the phrase is not found: %s\n", probe.dump().c_str());
    return 1;
  }
  std::printf("vision click on a 1280x800 page, median of %d after a warm-up\n", rounds);

  // The steps one by one, as the click runs them.
  std::string png;
  double screenshot = bench::medianMs(rounds, [&] {
    png = vexa::base::base64Decode(client.send("Page.captureScreenshot", json{{"format", "png"}}).value("data", ""));
  });
  std::vector<vexa::OCRElement> texts;
  double recognition = bench::medianMs(rounds, [&] { texts = vexa::VisionOCR::recognize(png); });
  std::vector<vexa::VisionOCR::Ranked> ranked;
  double ranking =
      bench::medianMs(rounds, [&] { ranked = vexa::VisionOCR::rankBySimilarity(kPhrase, texts, 5, noModel); });
  if (ranked.empty()) return 1;
  int64_t x = ranked.front().first.centerX(), y = ranked.front().first.centerY();
  double resolution =
      bench::medianMs(rounds, [&] { session.input().clickOCRPoint(client, x, y, kPhrase, ranked.front().first.text); });
  double click = bench::medianMs(rounds, [&] { session.input().clickAt(x, y); });
  std::printf(
      "  screenshot %.1f ms, recognition %.1f ms (%zu lines), ranking %.3f ms, point resolution %.1f ms, "
      "click %.1f ms\n",
      screenshot, recognition, texts.size(), ranking, resolution, click);

  double dryRun =
      bench::medianMs(rounds, [&] { session.input().visionClick(kPhrase, std::nullopt, std::nullopt, true, noModel); });
  json last;
  double whole = bench::medianMs(
      rounds, [&] { last = session.input().visionClick(kPhrase, std::nullopt, std::nullopt, false, noModel); });
  std::printf("  visionClick: dry run %.1f ms, click %.1f ms (%s, %s)\n", dryRun, whole,
              last.value("status", "?").c_str(), last.value("click_path", "?").c_str());

  fs::path file = fs::path(run.home.path()) / "viewport.png";
  if (!vexa::base::writeFileAtomically(file, png, 0600)) return 1;
  // The command as shipped spins for most of a minute on a busy machine: two runs of it are enough.
  auto rawPair = [&](bool oneThread) {
    return bench::medianMs(oneThread ? rounds : 1, [&] {
      std::string shot =
          vexa::base::base64Decode(client.send("Page.captureScreenshot", json{{"format", "png"}}).value("data", ""));
      if (!vexa::base::writeFileAtomically(file, shot, 0600)) std::abort();
      bench::runTesseractCommand(file, oneThread);
    });
  };
  double raw = rawPair(false);
  double rawOneThread = rawPair(true);
  std::printf("  raw Page.captureScreenshot + tesseract command: %.1f ms as shipped, %.1f ms on one thread\n", raw,
              rawOneThread);
  std::printf("ratio %.2f (to the command on one thread; %.2f to the command as shipped)\n", whole / rawOneThread,
              whole / raw);
  return 0;
}
