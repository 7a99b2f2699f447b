// "cdp_switch" on one headless Chromium reached by its debug port: the
// session's switchTarget (target check, connection, preparation) against a
// raw WebSocket connect plus the same preparation commands sent by the npm
// ws package, on the same browser in the same run.
//
//   cdp_switch_bench [tabs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_util.h"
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

// The session and the node script each get tabs of their own that nothing has attached to yet,
// because a tab already switched to would no longer measure a first connection.
int main(int argc, char** argv) {
  int tabs = argc > 1 ? std::atoi(argv[1]) : 20;
  vexa::testing::ScopedTempHome home;
  auto browser = vexa::testing::HeadlessChromium::start();
  if (!browser) {
    std::fprintf(stderr, "cannot start Chromium: %s\n", browser.error().c_str());
    return 1;
  }
  // A browser-level connection that only creates tabs, so opening them does not go through the
  // session being measured.
  vexa::CDPClient control;
  if (!control.connect(browser->browserWebSocketURL())) return 1;
  vexa::testing::FixtureHttpServer pages;
  pages.addRoute("/page", "text/html", "<title>Tab</title><p>a tab</p>");

  auto openTabs = [&](int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i)
      ids.push_back(control.send("Target.createTarget", json{{"url", pages.url("/page")}}).value("targetId", ""));
    return ids;
  };

  auto session = std::make_shared<vexa::CDPBridge>(vexa::CDPBridge::Role::chrome(), 9222, vexa::TabStore::shared());
  // Hands the session the port and pid of the browser already running, in place of a launch of its
  // own.
  session->launcher().adoptReattached(browser->port(), browser->pid());
  std::vector<double> switches;
  // The range expression runs once, so every tab is open before the first switch is timed. Two
  // extra tabs cover the warm-up samples dropped below: 20 tabs means 22 switches and 20 samples.
  for (const auto& id : openTabs(tabs + 2)) {
    auto t0 = Clock::now();
    json switched = session->tabs().switchTarget(id);
    switches.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (switched.value("status", "") != "switched") {
      std::fprintf(stderr, "switch failed: %s\n", switched.dump().c_str());
      return 1;
    }
  }
  switches.erase(switches.begin(), switches.begin() + 2);  // the first connections warm up
  // Let the session go without stopping the browser the bench started.
  session->withState([](vexa::CDPBridge::State& s) {
    if (s.client) s.client->disconnect();
    s.client.reset();
  });

  auto scriptDir = vexa::base::makeTempDir("vexa-bench-");
  // The node script receives the page agent's source as a file path, so the text has to be on disk
  // before the process starts.
  auto scriptFile = *scriptDir / "agent.js";
  if (!vexa::base::writeFileAtomically(scriptFile, vexa::AgentWorld::pageAgentScript())) {
    std::fprintf(stderr, "cannot write %s\n", scriptFile.c_str());
    return 1;
  }
  std::vector<std::string> argv2 = {"node", vexa::testing::sourceDir() + "/bench/browser/ws_switch.js",
                                    std::to_string(browser->port()), scriptFile.string()};
  // Target ids go last because their number varies; the port and the script path keep fixed
  // positions before them.
  for (const auto& id : openTabs(tabs)) argv2.push_back(id);
  vexa::base::ProcessOptions options;
  options.extraEnv["NODE_PATH"] = vexa::testing::npmCache() + "/cdp-bench/node_modules";
  options.timeout = std::chrono::minutes(5);
  auto node = vexa::base::runProcess(argv2, options);
  auto reference = node && node->exitCode == 0 ? vexa::base::parseJson(node->out) : std::nullopt;

  double ours = median(switches);
  std::printf("cdp_switch to a fresh tab, %d tabs, headless Chromium on 127.0.0.1\n", tabs);
  std::printf("vexa switchTarget           median %8.1f us\n", ours);
  // The ratio needs both medians, so a missing reference ends the run with a failure code after
  // the session's own figure is printed.
  if (!reference) {
    std::printf("ws reference unavailable: %s\n", node ? node->err.c_str() : node.error().c_str());
    return 1;
  }
  double theirs = reference->value("median", 0.0);
  std::printf("ws connect + preparation    median %8.1f us\n", theirs);
  // Above 1 the session's switch is the slower one: 3000 us against 2000 us prints 1.50. A zero
  // reference prints 0.00 instead of dividing.
  std::printf("ratio %.2f\n", theirs > 0 ? ours / theirs : 0.0);
  return 0;
}
