// What request interception adds to loading a page of 100 requests: the
// browser's own load time (navigation start to the load event's end) with
// interception on (every request paused and continued with an extra header)
// against off, rounds alternating on the same browser in the same run.
//
//   intercept_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/json.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "bench/bench_timing.h"

using vexa::bench::median;

using vexa::json;

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 8;
  vexa::testing::ScopedTempHome home;
  // A node server: the page's hundred requests are the browser's and the
  // interception's work, not a slow fixture's.
  auto site = vexa::base::Subprocess::start({"node", vexa::testing::sourceDir() + "/bench/browser/hundred_site.js"});
  if (!site) {
    std::fprintf(stderr, "cannot start the site: %s\n", site.error().c_str());
    return 1;
  }
  std::string greeting;
  char c;
  while (::read(site->stdoutFd(), &c, 1) == 1 && c != '\n') greeting += c;
  if (greeting.rfind("port ", 0) != 0) return 1;
  std::string origin = "http://127.0.0.1:" + greeting.substr(5);

  auto session = std::make_shared<vexa::CDPBridge>(vexa::CDPBridge::Role::chrome(), 9222, vexa::TabStore::shared());
  json launched = session->tabs().launch(origin + "/page");
  if (!launched.contains("target_id")) {
    std::fprintf(stderr, "launch failed: %s\n", launched.dump().c_str());
    return 1;
  }
  auto client = session->client();
  auto loadOnce = [&](int round) -> double {
    client->send("Page.navigate", json{{"url", origin + "/page?round=" + std::to_string(round)}});
    session->tabs().waitForLoad(30);
    json reply = client->send(
        "Runtime.evaluate",
        json{{"expression",
              "new Promise(r => { const done = () => { const n = performance.getEntriesByType('navigation')[0];"
              " n && n.loadEventEnd > 0 ? r(n.loadEventEnd - n.startTime) : setTimeout(done, 10); }; done(); })"},
             {"awaitPromise", true},
             {"returnByValue", true}});
    return reply["result"].value("value", 0.0);
  };

  std::vector<double> off, on;
  for (int round = 0; round < rounds + 1; ++round) {
    session->emulation().clearInterception();
    double plain = loadOnce(round * 2);
    session->emulation().setInterception({"/never-matches/"}, {}, {{"X-Bench", "1"}});
    double intercepted = loadOnce(round * 2 + 1);
    if (round == 0) continue;  // the first pair warms the browser up
    off.push_back(plain);
    on.push_back(intercepted);
  }
  session->launcher().terminate();

  double offMs = median(off), onMs = median(on);
  std::printf("page of 100 requests, %d rounds each way, headless Chromium on 127.0.0.1\n", rounds);
  std::printf("load with interception off   median %7.1f ms\n", offMs);
  std::printf("load with interception on    median %7.1f ms\n", onMs);
  std::printf("ratio %.2f\n", offMs > 0 ? onMs / offMs : 0.0);
  return 0;
}
