// Runtime.evaluate round trips on one headless Chromium: Vexa's DevTools
// client against the npm chrome-remote-interface client, same page, same run.
//
//   cdp_roundtrip_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "browser/cdp_client.h"
#include "browser/testing/headless_chromium.h"

using Clock = std::chrono::steady_clock;

// Both clients evaluate the same expression on one page, one after the other: the C++ client is
// timed here and disconnected, then a node script times its own run and prints JSON that is parsed
// for the last line of output.
int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  auto browser = vexa::testing::HeadlessChromium::start();
  if (!browser) {
    std::fprintf(stderr, "cannot start Chromium: %s\n", browser.error().c_str());
    return 1;
  }
  std::string pageURL = browser->pageWebSocketURL();
  // Text after the last slash of the page's WebSocket URL, so ".../devtools/page/AB12" gives
  // "AB12"; the node script needs it to pick the same page.
  std::string targetId = pageURL.substr(pageURL.rfind('/') + 1);

  std::vector<double> samples;
  {
    vexa::CDPClient client;
    if (!client.connect(pageURL)) return 1;
    const vexa::json params = {{"expression", "1+1"}, {"returnByValue", true}};
    // Fifty unrecorded calls first, so that start-up costs stay out of the samples.
    for (int i = 0; i < 50; ++i) client.send("Runtime.evaluate", params);
    for (int i = 0; i < rounds; ++i) {
      auto t0 = Clock::now();
      auto reply = client.send("Runtime.evaluate", params);
      // The clock is read before the reply is checked, which keeps the check out of the sample.
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (reply["result"]["value"] != 2) return 1;
    }
    client.disconnect();
  }
  std::sort(samples.begin(), samples.end());
  // With 2000 sorted samples the median is index 1000 and the p99 index 1980.
  double median = samples[samples.size() / 2];
  double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];

  vexa::base::ProcessOptions options;
  options.extraEnv["NODE_PATH"] = vexa::testing::npmCache() + "/cdp-bench/node_modules";
  options.timeout = std::chrono::minutes(5);
  auto node = vexa::base::runProcess({"node", vexa::testing::sourceDir() + "/bench/browser/cri_roundtrip.js",
                                      std::to_string(browser->port()), targetId, std::to_string(rounds)},
                                     options);
  // Empty when node did not start, exited non-zero or printed no valid JSON; the figures measured
  // here are still printed.
  auto reference = node && node->exitCode == 0 ? vexa::base::parseJson(node->out) : std::nullopt;

  std::printf("Runtime.evaluate round trip, %d rounds, headless Chromium on 127.0.0.1\n", rounds);
  std::printf("vexa CDPClient            median %7.1f us   p99 %7.1f us\n", median, p99);
  if (reference)
    std::printf("chrome-remote-interface   median %7.1f us   p99 %7.1f us\n", reference->value("median", 0.0),
                reference->value("p99", 0.0));
  else
    std::printf("chrome-remote-interface   unavailable: %s\n", node ? node->err.c_str() : node.error().c_str());
  return 0;
}
