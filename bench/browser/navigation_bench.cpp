// Navigation and launch of the automation browser against their floors:
//  1. CDPBridge::navigate of the session's own tab to a static page, split
//     into the load, the network-idle wait and the result (page reads and
//     summary), beside Page.navigate plus the load event sent by the npm
//     chrome-remote-interface client to another tab of the same browser;
//  2. CDPBridge::launch from spawn to an attached, prepared tab, beside the
//     bare launcher's spawn to the browser's first DevTools answer, each on
//     a fresh profile.
//
//   navigation_bench [navigations] [launches]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/cdp_client.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "bench/bench_timing.h"

using vexa::bench::median;

using Clock = std::chrono::steady_clock;
using vexa::json;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Waits for the launched browser to be gone, so the next launch starts cold.
void awaitExit(vexa::CDPBridge& session) {
  // The pid is copied before terminate, so the wait does not depend on what the launcher keeps
  // afterwards.
  auto pid = session.chromePid();
  session.launcher().terminate();
  // Signal 0 delivers nothing and only tells whether the process still exists. The wait is bounded
  // at 300 steps of 10 ms, about 3 seconds, and is skipped when there is no pid.
  for (int i = 0; pid && i < 300 && ::kill(*pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

// The navigation part shares one browser between the session and the node script and ends it
// before the launch part begins, so that the launches do not compete with it.
int main(int argc, char** argv) {
  int navigations = argc > 1 ? std::atoi(argv[1]) : 30;
  int launches = argc > 2 ? std::atoi(argv[2]) : 5;

  vexa::testing::FixtureHttpServer site;
  site.addRoute("/page", "text/html", "<title>Static</title><h1>A static page</h1><p>Text.</p><a href=/page>again</a>");

  {
    vexa::testing::ScopedTempHome home;
    auto browser = vexa::testing::HeadlessChromium::start();
    if (!browser) {
      std::fprintf(stderr, "cannot start Chromium: %s\n", browser.error().c_str());
      return 1;
    }
    auto session = std::make_shared<vexa::CDPBridge>(vexa::CDPBridge::Role::chrome(), 9222, vexa::TabStore::shared());
    session->launcher().adoptReattached(browser->port(), browser->pid());
    // Opens the session's own tab once; the timed navigations below leave out the new-tab argument
    // and reuse it.
    json opened = session->tabs().navigateAndSummarize(site.url("/page"), /*newTab=*/true);
    if (opened.value("status", "") != "navigated") {
      std::fprintf(stderr, "no owned tab: %s\n", opened.dump().c_str());
      return 1;
    }
    // Stamps of the main frame's lifecycle, taken as the session sees them.
    std::mutex lock;
    // Shared between the event handler and the loop, so both touch them only under the lock.
    std::optional<Clock::time_point> loadAt, idleAt;
    auto client = session->client();
    client->on("Page.lifecycleEvent", [&](const json& params) {
      std::string name = params.value("name", "");
      std::lock_guard guard(lock);
      // Only the first event of each name after a reset counts; later ones in the same round leave
      // the stamp alone.
      if (name == "load" && !loadAt) loadAt = Clock::now();
      if (name == "networkIdle" && !idleAt) idleAt = Clock::now();
    });
    std::vector<double> total, toLoad, idleWait, result;
    // Rounds -3 to -1 warm up and are not recorded. The number also goes into the query, so each
    // round loads a different URL.
    for (int i = -3; i < navigations; ++i) {
      {
        // Cleared before the clock starts; otherwise the handler would keep the previous round's
        // stamps, because it never overwrites one.
        std::lock_guard guard(lock);
        loadAt.reset();
        idleAt.reset();
      }
      auto t0 = Clock::now();
      json done = session->tabs().navigateAndSummarize(site.url("/page?n=" + std::to_string(i)));
      auto t1 = Clock::now();
      if (done.value("status", "") != "navigated") {
        std::fprintf(stderr, "navigate failed: %s\n", done.dump().c_str());
        return 1;
      }
      if (i < 0) continue;
      std::lock_guard guard(lock);
      // Fallbacks keep the three parts adding up to the total. Without a load stamp the whole
      // round counts as load, and an idle stamp earlier than the load is moved up to it: load at
      // 40 ms, idle at 35 and the end at 60 give 40, 0 and 20.
      auto load = loadAt.value_or(t1);
      auto idle = std::max(load, idleAt.value_or(load));
      total.push_back(ms(t1 - t0));
      toLoad.push_back(ms(load - t0));
      idleWait.push_back(ms(idle - load));
      result.push_back(ms(t1 - idle));
    }

    vexa::CDPClient control;
    control.connect(browser->browserWebSocketURL());
    // The reference gets a blank tab of its own, so it does not navigate the tab the session is
    // attached to.
    std::string otherTab = control.send("Target.createTarget", json{{"url", "about:blank"}}).value("targetId", "");
    vexa::base::ProcessOptions options;
    options.extraEnv["NODE_PATH"] = vexa::testing::npmCache() + "/cdp-bench/node_modules";
    options.timeout = std::chrono::minutes(5);
    auto node = vexa::base::runProcess(
        {"node", vexa::testing::sourceDir() + "/bench/browser/cri_navigate.js", std::to_string(browser->port()),
         otherTab, site.url("/page"), std::to_string(navigations)},
        options);
    auto reference = node && node->exitCode == 0 ? vexa::base::parseJson(node->out) : std::nullopt;

    std::printf("navigate of the session's tab to a static page, median of %d\n", navigations);
    std::printf("  vexa navigate                %8.1f ms\n", median(total));
    std::printf("    to the load event          %8.1f ms\n", median(toLoad));
    std::printf("    network-idle wait          %8.1f ms\n", median(idleWait));
    std::printf("    result (reads, summary)    %8.1f ms\n", median(result));
    // Two ratios, because the reference stops at the load event while the session goes on to wait
    // for idle and read the page. With 600 ms in total, 50 ms to load and a reference of 40 ms
    // they are 15.00 and 1.25.
    if (reference) {
      double theirs = reference->value("median", 0.0);
      std::printf("  chrome-remote-interface      %8.1f ms  (Page.navigate + load event)\n", theirs);
      std::printf("  ratio navigate / reference   %8.2f\n", theirs > 0 ? median(total) / theirs : 0.0);
      std::printf("  ratio to load / reference    %8.2f\n", theirs > 0 ? median(toLoad) / theirs : 0.0);
    } else {
      std::printf("  chrome-remote-interface      unavailable: %s\n", node ? node->err.c_str() : node.error().c_str());
    }
    session->launcher().terminate();
  }

  std::vector<double> attached, firstAnswer;
  // Each pass runs both kinds of launch back to back, so a slow spell of the machine tends to fall
  // on both.
  for (int i = 0; i < launches; ++i) {
    {
      // A new temporary home for each launch, so no profile is carried over from the one before.
      vexa::testing::ScopedTempHome home;
      auto session = std::make_shared<vexa::CDPBridge>(vexa::CDPBridge::Role::chrome(), 9222, vexa::TabStore::shared());
      auto t0 = Clock::now();
      bool up = session->launcher().launch();
      // Recorded before the result is checked, which keeps the check out of the time.
      firstAnswer.push_back(ms(Clock::now() - t0));
      if (!up) {
        std::fprintf(stderr, "bare launch failed: %s\n", session->launcher().lastLaunchError().value_or("").c_str());
        return 1;
      }
      // The wait comes inside the block, while the temporary home that the browser was launched
      // under still exists.
      awaitExit(*session);
    }
    {
      vexa::testing::ScopedTempHome home;
      auto session = std::make_shared<vexa::CDPBridge>(vexa::CDPBridge::Role::chrome(), 9222, vexa::TabStore::shared());
      auto t0 = Clock::now();
      // Goes through the tab layer instead of the bare launcher, so the time includes attaching to
      // a tab and preparing it.
      json launched = session->tabs().launch();
      attached.push_back(ms(Clock::now() - t0));
      if (launched.value("status", "") != "launched") {
        std::fprintf(stderr, "launch failed: %s\n", launched.dump().c_str());
        return 1;
      }
      awaitExit(*session);
    }
  }
  std::printf("launch on a fresh profile, median of %d\n", launches);
  std::printf("  vexa launch, spawn to attached tab        %8.1f ms\n", median(attached));
  std::printf("  Chromium spawn to first DevTools answer   %8.1f ms\n", median(firstAnswer));
  std::printf("  ratio launch / first answer               %8.2f\n",
              median(firstAnswer) > 0 ? median(attached) / median(firstAnswer) : 0.0);
  return 0;
}
