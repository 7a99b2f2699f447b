// A session's standing work on one headless Chromium:
//  1. the network handlers' cost per event while a page fires 1,000 fetches
//     with the recording clock running and the action log open;
//  2. prepareConnection on a fresh tab against the same commands sent by the
//     npm chrome-remote-interface client, same browser, same run.
//
//   page_preparation_bench [tabs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "base/file_util.h"
#include "base/json.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "browser/cdp_bridge.h"
#include "browser/cdp_client.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "recording/action_log.h"
#include "recording/recording_clock.h"
#include "bench/bench_timing.h"

using vexa::bench::median;

using Clock = std::chrono::steady_clock;
using vexa::json;

namespace {

// The client starts out unconnected; openTab connects it, or the caller does so later by way of
// targetId. It is shared because the session takes it as its own client while the benchmark goes
// on registering handlers and sending commands on it.
struct Tab {
  std::string targetId;
  std::shared_ptr<vexa::CDPClient> client = std::make_shared<vexa::CDPClient>();
};

// Creates the tab over the browser-wide control connection, then finds the tab's own WebSocket
// address by matching its id in the target list. With connect false the client comes back
// unconnected, so that the caller can keep the connection out of a timing or leave it to another
// process. A tab that is not in the list also comes back unconnected.
Tab openTab(vexa::CDPClient& control, uint16_t port, bool connect) {
  Tab tab;
  tab.targetId = control.send("Target.createTarget", json{{"url", "about:blank"}}).value("targetId", "");
  if (!connect) return tab;
  for (const auto& target : vexa::CDPClient::fetchTargets(port))
    if (target.value("id", "") == tab.targetId) tab.client->connect(target.value("webSocketDebuggerUrl", ""));
  return tab;
}

// Averages the half-open range [from, to), with to cut back to the number of samples. An empty
// range gives 0, which covers a run without events.
double mean(const std::vector<double>& samples, size_t from, size_t to) {
  to = std::min(to, samples.size());
  if (from >= to) return 0;
  return std::accumulate(samples.begin() + from, samples.begin() + to, 0.0) / double(to - from);
}

}  // namespace

int main(int argc, char** argv) {
  int tabs = argc > 1 ? std::atoi(argv[1]) : 20;
  auto browser = vexa::testing::HeadlessChromium::start();
  if (!browser) {
    std::fprintf(stderr, "cannot start Chromium: %s\n", browser.error().c_str());
    return 1;
  }
  vexa::CDPClient control;
  if (!control.connect(browser->browserWebSocketURL())) return 1;
  vexa::testing::FixtureHttpServer pages;
  pages.addRoute("/page", "text/html", "<title>Fetches</title>");
  pages.addRoute("/api", "application/json", "{}");

  // 1. Handler cost: a handler registered before the session's stamps the
  // event, one registered after it measures what the session's took.
  constexpr int kFetches = 1000;
  const char* kNetworkEvents[] = {"Network.requestWillBeSent", "Network.loadingFinished", "Network.loadingFailed",
                                  "Network.responseReceived"};
  auto session = std::make_shared<vexa::CDPBridge>(vexa::CDPBridge::Role::chrome(), 9222, vexa::TabStore::shared());
  Tab tab = openTab(control, browser->port(), true);
  std::mutex lock;
  Clock::time_point stamped;
  std::vector<double> costs;
  std::optional<Clock::time_point> first, last;
  bool measuring = false;
  // These go in before prepareConnection: a stamp taken after the session's handlers would leave
  // their time out of the cost.
  for (const char* method : kNetworkEvents) tab.client->on(method, [&](const json&) { stamped = Clock::now(); });
  session->withState([&](vexa::CDPBridge::State& s) { s.client = tab.client; });
  session->agentWorld().prepareConnection(tab.client);
  for (const char* method : kNetworkEvents)
    tab.client->on(method, [&](const json&) {
      auto now = Clock::now();
      std::lock_guard guard(lock);
      // The navigation to /page raises network events too; they come before measuring is set and
      // must not count.
      if (!measuring) return;
      costs.push_back(std::chrono::duration<double, std::micro>(now - stamped).count());
      // The span starts at the stamp of the first event, not at the end of its handling, so it
      // includes that event's own cost.
      if (!first) first = stamped;
      last = now;
    });
  // The fetches below use a relative URL, so the tab has to leave about:blank for a page of the
  // fixture server first.
  tab.client->send("Page.navigate", json{{"url", pages.url("/page")}});
  session->networkActivity().waitForIdle(200, 500, 5000);

  auto logDir = vexa::base::makeTempDir("vexa-bench-");
  vexa::ActionLog::shared().open((*logDir / "bench.actions.jsonl").string());
  vexa::RecordingClock::shared().start("bench");
  {
    std::lock_guard guard(lock);
    measuring = true;
  }
  // awaitPromise holds the reply back until the fetches have resolved, hence the long timeout. A
  // fetch resolves once its response headers are in, so loadingFinished events can still follow;
  // the wait for idle gives them time to be counted.
  tab.client->send("Runtime.evaluate",
                   json{{"expression", "Promise.all(Array.from({length: " + std::to_string(kFetches) +
                                           "}, (_, i) => fetch('/api?i=' + i)))"},
                        {"awaitPromise", true}},
                   std::chrono::minutes(2));
  session->networkActivity().waitForIdle(0, 500, 10000);
  session->networkActivity().flushBurst();
  vexa::RecordingClock::shared().stop("bench");
  vexa::ActionLog::shared().close();
  std::vector<double> measured;
  double span = 0;
  {
    // Clearing the flag and copying the costs under one lock fixes the set of samples, even if a
    // late event arrives while the figures are being printed.
    std::lock_guard guard(lock);
    measuring = false;
    measured = costs;
    if (first && last) span = std::chrono::duration<double>(*last - *first).count();
  }
  double meanCost = mean(measured, 0, measured.size());
  std::printf("Network handlers, %d fetches with the recording clock running and the action log open\n", kFetches);
  std::printf("  events handled            %zu in %.3f s (%.0f events/s as Chromium sent them)\n", measured.size(),
              span, span > 0 ? double(measured.size()) / span : 0.0);
  // Capacity is the inverse of the mean: 20 us an event gives 1e6 / 20 = 50,000 events/s.
  std::printf("  session's cost per event  mean %.2f us, median %.2f us (capacity %.0f events/s)\n", meanCost,
              median(measured), meanCost > 0 ? 1e6 / meanCost : 0.0);
  // A cost that grows with the number of events already seen shows as a slower last quarter. With
  // 4,000 samples the ranges are 0 to 1,000 and 3,000 to 4,000; with fewer than four the first
  // range is empty and prints 0.
  std::printf("  first quarter %.2f us, last quarter %.2f us (constant time: both alike)\n",
              mean(measured, 0, measured.size() / 4), mean(measured, measured.size() * 3 / 4, measured.size()));
  // Comes after the action log is closed, since its file lies in this folder.
  std::filesystem::remove_all(*logDir);

  // 2. Preparation of a fresh tab, connection excluded. Both clients get
  // tabs opened at the same time, so neither meets a tab still starting.
  std::vector<Tab> ourTabs;
  // Ids are enough here, because the node script makes its own connections.
  std::vector<std::string> referenceTabs;
  for (int i = 0; i < tabs; ++i) {
    ourTabs.push_back(openTab(control, browser->port(), false));
    referenceTabs.push_back(openTab(control, browser->port(), false).targetId);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<double> vexaSamples;
  for (auto& fresh : ourTabs) {
    for (const auto& target : vexa::CDPClient::fetchTargets(browser->port()))
      if (target.value("id", "") == fresh.targetId) fresh.client->connect(target.value("webSocketDebuggerUrl", ""));
    // Each tab gets a new session, so no session prepares a second tab. Building it and connecting
    // the client happen before t0 and stay out of the sample.
    auto prepared = std::make_shared<vexa::CDPBridge>(vexa::CDPBridge::Role::chrome(), 9222, vexa::TabStore::shared());
    auto t0 = Clock::now();
    prepared->agentWorld().prepareConnection(fresh.client);
    vexaSamples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    fresh.client->disconnect();
  }
  std::vector<std::string> argv2 = {"node", vexa::testing::sourceDir() + "/bench/browser/cri_prepare.js",
                                    std::to_string(browser->port()), vexa::AgentWorld::pageAgentScript()};
  argv2.insert(argv2.end(), referenceTabs.begin(), referenceTabs.end());
  vexa::base::ProcessOptions options;
  // Node searches NODE_PATH for modules it does not find from the script's own folder, so the npm
  // client can live in the cache.
  options.extraEnv["NODE_PATH"] = vexa::testing::npmCache() + "/cdp-bench/node_modules";
  options.timeout = std::chrono::minutes(5);
  auto node = vexa::base::runProcess(argv2, options);
  // Empty when node could not be run, exited with an error or printed something that does not
  // parse. The benchmark then reports our figure alone and still exits 0.
  auto reference = node && node->exitCode == 0 ? vexa::base::parseJson(node->out) : std::nullopt;

  double ours = median(vexaSamples);
  std::printf("prepareConnection on a fresh tab, %d tabs, median\n", tabs);
  std::printf("  vexa CDPBridge            %8.1f us\n", ours);
  if (reference) {
    // Divided into ours as it stands, so the script has to report microseconds too.
    double theirs = reference->value("median", 0.0);
    std::printf("  chrome-remote-interface   %8.1f us   (ratio vexa/reference %.2f)\n", theirs,
                theirs > 0 ? ours / theirs : 0.0);
  } else {
    std::printf("  chrome-remote-interface   unavailable: %s\n", node ? node->err.c_str() : node.error().c_str());
  }
  return 0;
}
