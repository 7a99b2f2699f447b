// Trusted input on one headless Chromium page: typing 1,000 characters as
// key events beside one Input.insertText of the same text, and clickAt beside
// the raw press-and-release pair sent by the npm chrome-remote-interface
// client, same browser, same run. Ends with the clickAt ratio, whose limit is
// 1.2 times the raw pair.
//
//   trusted_input_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/test_paths.h"
#include "bench/bench_timing.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"

using vexa::json;
using vexa::bench::Clock;
using vexa::bench::median;
using vexa::bench::millisSince;

namespace {

constexpr int kCharacters = 1000;
constexpr double kClickLimit = 1.2;

// Returns exactly kCharacters of plain ASCII, so bytes and characters count the same. The phrase
// is 55 characters long: 19 copies make 1,045, and the cut brings them to 1,000.
std::string sampleText() {
  const std::string words = "The quick brown fox jumps over the lazy dog 0123456789 ";
  std::string text;
  while (text.size() < kCharacters) text += words;
  return text.substr(0, kCharacters);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi turns text that is no number into 0, and the lower bound of 1 keeps the click loop from
  // leaving median() an empty list.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  auto browser = vexa::testing::HeadlessChromium::start();
  if (!browser) {
    std::fprintf(stderr, "cannot start Chromium: %s\n", browser.error().c_str());
    return 1;
  }
  auto tab = vexa::testing::prepareNewTab(*browser);
  if (!tab) {
    std::fprintf(stderr, "no tab: %s\n", tab.error().c_str());
    return 1;
  }
  vexa::CDPClient& client = *tab->client;
  auto evaluate = [&](const std::string& expression) {
    return client.send("Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}});
  };
  // Both ways of typing go to whatever element has the focus. It is set once here, and the resets
  // in the loop change only the value, so the focus stays.
  evaluate("document.body.innerHTML = '<textarea id=t></textarea>'; document.getElementById('t').focus()");
  const std::string text = sampleText();

  std::vector<double> typed, inserted;
  for (int run = 0; run < 5; ++run) {
    // Emptied before the clock starts, so neither way pays for the reset or types behind the
    // other's text.
    evaluate("document.getElementById('t').value = ''");
    auto start = Clock::now();
    vexa::TrustedInput::typeViaKeyEvents(client, text);
    typed.push_back(millisSince(start));
    evaluate("document.getElementById('t').value = ''");
    start = Clock::now();
    client.send("Input.insertText", json{{"text", text}});
    inserted.push_back(millisSince(start));
  }
  double typedMs = median(typed), insertedMs = median(inserted);

  // Twenty untimed clicks first, so that the costs of the early ones stay out of the median.
  for (int i = 0; i < 20; ++i) tab->session->input().clickAt(100, 100);
  std::vector<double> clicks;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    tab->session->input().clickAt(100, 100);
    // Milliseconds to microseconds, the unit the script's median is printed in and divided by
    // below.
    clicks.push_back(millisSince(start) * 1000);
  }
  double clickUs = median(clicks);

  vexa::base::ProcessOptions options;
  options.extraEnv["NODE_PATH"] = vexa::testing::npmCache() + "/cdp-bench/node_modules";
  options.timeout = std::chrono::minutes(5);
  // The script gets this browser's port, this tab's id and the same number of rounds, so both
  // sides click in one page. It runs after our own clicks are done, so the two never compete.
  auto node = vexa::base::runProcess({"node", vexa::testing::sourceDir() + "/bench/browser/cri_click.js",
                                      std::to_string(browser->port()), tab->targetId, std::to_string(rounds)},
                                     options);
  // A node that did not start has no exit code to read, so that is tested first. A failed run
  // leaves the reference empty, whatever it printed.
  auto reference = node && node->exitCode == 0 ? vexa::base::parseJson(node->out) : std::nullopt;

  std::printf("Trusted input, headless Chromium on 127.0.0.1\n");
  std::printf("typeViaKeyEvents  %d characters  median %8.1f ms  %8.0f characters/s\n", kCharacters, typedMs,
              kCharacters / (typedMs / 1000));
  std::printf("Input.insertText  %d characters  median %8.1f ms  %8.0f characters/s\n", kCharacters, insertedMs,
              kCharacters / (insertedMs / 1000));
  std::printf("typing ratio (key events / one insertion) %.1f\n", typedMs / insertedMs);
  std::printf("clickAt                          median %8.1f us per click, %d rounds\n", clickUs, rounds);
  // Our own figures are already out at this point; only the comparison is lost. The reason shown
  // is the script's error output if it ran, else the error of starting it.
  if (!reference) {
    std::printf("chrome-remote-interface pair     unavailable: %s\n", node ? node->err.c_str() : node.error().c_str());
    return 1;
  }
  double rawUs = reference->value("median", 0.0);
  std::printf("chrome-remote-interface pair     median %8.1f us per click\n", rawUs);
  double ratio = clickUs / rawUs;
  // With a raw pair of 500 us, a clickAt of 550 us gives 1.10 and ok, one of 650 us gives 1.30 and
  // OVER. The exit code tells the cases apart: 0 within the limit, 2 over it, 1 when something
  // could not be measured.
  std::printf("ratio %.2f (limit %.1f) %s\n", ratio, kClickLimit, ratio <= kClickLimit ? "ok" : "OVER");
  return ratio <= kClickLimit ? 0 : 2;
}
