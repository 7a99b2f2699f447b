#pragma once
// What the benchmarks of reading a page's pixels share: the recogniser the
// server installs, a headless Chromium with one prepared tab on a private
// fixture site, and the tesseract command run with that recogniser's settings.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/process.h"
#include "base/test_support.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "platform/linux/tesseract_text_recognizer.h"
#include "platform/platform.h"

namespace vexa::bench {

struct RecognitionBench {
  testing::ScopedTempHome home;
  testing::FixtureHttpServer site;
  std::optional<testing::HeadlessChromium> browser;
  std::optional<testing::PreparedTab> tab;

  // Says why on the standard error when it cannot.
  bool start() {
    platform::install<platform::TextRecognizer>(std::make_shared<platform::TesseractTextRecognizer>());
    auto started = testing::HeadlessChromium::start();
    if (!started) {
      std::fprintf(stderr, "no Chromium: %s\n", started.error().c_str());
      return false;
    }
    browser.emplace(std::move(*started));
    auto prepared = testing::prepareNewTab(*browser);
    if (!prepared) {
      std::fprintf(stderr, "no tab: %s\n", prepared.error().c_str());
      return false;
    }
    tab.emplace(std::move(*prepared));
    return true;
  }
};

// Six paragraphs of a committee's minutes at 18 px; `inserted` goes after the third.
inline std::string minutesPage(const std::string& inserted = "") {
  std::string body = "<!doctype html><title>Minutes</title><body style='margin:24px;font:18px DejaVu Sans'>";
  body += "<h1>Minutes of the harbour committee</h1>";
  const char* sentences[] = {"The committee met on the second Tuesday of the month.",
                             "Repairs to the north pier are due before the winter storms.",
                             "Ferry tickets will cost four pounds from the first of March.",
                             "The fish market asks for longer opening hours on Saturdays.",
                             "Lighthouse tours continue on Sundays while the weather holds."};
  for (int i = 0; i < 6; ++i) {
    body += "<p>";
    for (const char* s : sentences) body += std::string(s) + " ";
    body += "</p>";
    if (i == 2) body += inserted;
  }
  return body;
}

inline bool haveTesseractCommand() { return static_cast<bool>(base::runProcess({"tesseract", "--version"})); }

// Without the word lists, as our recogniser reads, so both read the same way.
// As shipped the command runs teams of OpenMP threads, which spin on a busy
// machine; `oneThread` gives it the one thread per recognition ours has.
inline int runTesseractCommand(const std::filesystem::path& png, bool oneThread = false) {
  base::ProcessOptions options;
  options.timeout = std::chrono::minutes(3);
  if (oneThread) options.extraEnv["OMP_THREAD_LIMIT"] = "1";
  auto run = base::runProcess({"tesseract", png.string(), "stdout", "-l", "eng", "--oem", "1", "-c",
                               "load_system_dawg=0", "-c", "load_freq_dawg=0"},
                              options);
  return run ? run->exitCode : -1;
}

}  // namespace vexa::bench
