// Reading a page's pixels: our recognition of a 1280×800 viewport screenshot
// of a text page (and the same page at device pixel ratio 2) beside the
// tesseract command on the same PNG in the same run, one engine start per
// call for the command where ours stay initialised; the screenshot itself
// through the session beside a raw "Page.captureScreenshot"; and the
// placement of 300 recognised texts among 10,000 layout boxes.
//
//   page_ocr_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/file_util.h"
#include "bench/bench_timing.h"
#include "bench/browser/recognition_bench.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/document_load.h"
#include "browser/testing/scripted_session.h"
#include "recording/vision_ocr.h"

using vexa::json;
namespace fs = std::filesystem;
namespace bench = vexa::bench;

namespace {

// The layout snapshot of a page of `count` boxes on a grid, and texts over some of them.
json gridSnapshot(int count) {
  json strings = {"DIV", "SPAN", "BODY"};
  json ids = json::array(), names = json::array(), indexes = json::array(), bounds = json::array();
  for (int i = 0; i < count; ++i) {
    ids.push_back(i + 1);
    names.push_back(i == 0 ? 2 : i % 2);
    indexes.push_back(i);
    if (i == 0) bounds.push_back({0, 0, 1280, 40000});
    else bounds.push_back({(i % 10) * 128.0, (i / 10) * 40.0, 120.0, 36.0});
  }
  return json{{"documents", {{{"nodes", {{"backendNodeId", ids}, {"nodeName", names}}},
                              {"layout", {{"nodeIndex", indexes}, {"bounds", bounds}}}}}},
              {"strings", strings}};
}

struct Shot {
  std::string png;
  fs::path file;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  bench::RecognitionBench run;
  if (!run.start()) return 1;
  auto& home = run.home;
  auto& site = run.site;
  auto& tab = run.tab;
  site.addRoute("/minutes", "text/html", bench::minutesPage());
  auto& client = *tab->client;

  bool haveCommand = bench::haveTesseractCommand();
  std::printf("recognition of a 1280x800 viewport, median of %d after a warm-up\n", rounds);
  for (int ratio : {1, 2}) {
    client.send("Emulation.setDeviceMetricsOverride",
                json{{"width", 1280}, {"height", 800}, {"deviceScaleFactor", ratio}, {"mobile", false}});
    if (!vexa::testing::loadDocument(client, site.url("/minutes"))) return 1;
    auto data = client.send("Page.captureScreenshot", json{{"format", "png"}}).value("data", "");
    Shot shot{vexa::base::base64Decode(data), fs::path(home.path()) / ("viewport-" + std::to_string(ratio) + ".png")};
    if (!vexa::base::writeFileAtomically(shot.file, shot.png, 0600)) return 1;
    size_t lines = vexa::VisionOCR::recognize(shot.png).size();
    double ours = bench::medianMs(rounds, [&] { vexa::VisionOCR::recognize(shot.png); });
    std::printf("  dpr %d (%zu bytes, %zu lines): VisionOCR::recognize %.1f ms", ratio, shot.png.size(), lines, ours);
    if (haveCommand) {
      double command = bench::medianMs(rounds, [&] { bench::runTesseractCommand(shot.file); });
      std::printf(", tesseract command %.1f ms, ratio %.2f\n", command, ours / command);
    } else {
      std::printf(", tesseract command not installed\n");
    }
  }

  client.send("Emulation.clearDeviceMetricsOverride");
  if (!vexa::testing::loadDocument(client, site.url("/minutes"))) return 1;
  double raw = bench::medianMs(rounds * 3, [&] { client.send("Page.captureScreenshot", json{{"format", "png"}}); });
  double session = bench::medianMs(rounds * 3, [&] { tab->session->viewport().screenshot(); });
  std::printf("screenshot: CDPBridge::screenshot %.1f ms, raw Page.captureScreenshot %.1f ms\n", session, raw);

  vexa::testing::ScriptedSession scripted;
  scripted.answer("DOMSnapshot.captureSnapshot", gridSnapshot(10000));
  scripted.answer("Page.getLayoutMetrics", {{"layoutViewport", {{"clientWidth", 1280}, {"clientHeight", 800}}}});
  scripted.answer("Runtime.evaluate", {{"result", {{"type", "number"}, {"value", 1}}}});
  std::vector<vexa::OCRElement> texts;
  for (int i = 0; i < 300; ++i) texts.emplace_back("text " + std::to_string(i), 0.9f, (i % 10) * 128 + 4, (i / 10) * 40 + 4, 100, 20);
  json mapping;
  double placement = bench::medianMs(rounds, [&] { mapping = vexa::ViewportReading::layoutMetrics(*scripted.client, texts, {}); });
  std::printf("placement of 300 texts among 10000 boxes (snapshot over a scripted endpoint): %.1f ms, %lld leaf\n",
              placement, static_cast<long long>(mapping.value("mapped_leaf", 0)));
  return 0;
}
